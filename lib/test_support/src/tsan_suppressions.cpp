// ThreadSanitizer's reports about libraries it does not instrument, for every test program of the ThreadSanitizer
// build (vurex_add_test adds this source there).
//  - The image codecs initialise GDAL on first use, which takes two of its own mutexes in both orders on one thread.
//  - OpenCV counts a matrix's owners inside its own library: ThreadSanitizer cannot see that the last owner's count
//    came after the other threads let go, and reports the freeing of the pixels as a race with their last reads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "deadlock:libgdal.so\n"
           "race:cv::Mat::deallocate\n";
}

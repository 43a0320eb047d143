# The user plug-in document fuzz target, on the scheme of cmake/VurexFuzz.cmake; its seeds are the documents under
# corpus/userplugin_fuzz/.
include(VurexFuzz)
vurex_add_fuzz_target(userplugin_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/userplugin_fuzz.cpp"
    LIBS utils_userplugin
)

# The user plug-in document fuzz target, on the scheme of fuzz_targets.cmake; its seeds are the documents under
# corpus/userplugin_fuzz/.
include("${CMAKE_CURRENT_LIST_DIR}/fuzz_targets.cmake")
vurex_add_fuzz_target(userplugin_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/userplugin_fuzz.cpp"
    LIBS utils_userplugin
)

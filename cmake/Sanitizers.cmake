# Sanitizer and fuzzer instrumentation for the whole tree. The Qt libraries
# stay uninstrumented; what they report is suppressed in tests/sanitizers/.
if(QL_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "QL_BUILD_FUZZERS needs clang (libFuzzer); the fuzz targets are not built")
    set(QL_BUILD_FUZZERS OFF)
endif()

if(QL_BUILD_FUZZERS)
    # Coverage feedback for every library the fuzz targets link; the fuzzers
    # themselves check for memory errors and undefined behaviour too.
    if(QL_SANITIZE STREQUAL "")
        set(QL_SANITIZE "address,undefined")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT QL_SANITIZE STREQUAL "")
    if(MSVC)
        message(FATAL_ERROR "QL_SANITIZE is for GCC and clang")
    endif()
    add_compile_options(-fsanitize=${QL_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${QL_SANITIZE})
    if(QL_SANITIZE MATCHES "undefined")
        # A report is a failure, not a line in the log.
        add_compile_options(-fno-sanitize-recover=undefined)
        add_link_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Qt's logging macros are used without arguments on purpose.
    add_compile_options(-Wno-gnu-zero-variadic-macro-arguments)
endif()

# Build-time constants, generated into ql_build_info.h.

set(QL_BUILD_CHANNEL "stable" CACHE STRING "Release channel")
set(QL_PIPELINE_ID "0" CACHE STRING "Identifier of the build pipeline run")
set(QL_ORGANIZATION_DOMAIN "tolvark.com" CACHE STRING "Organisation internet domain")
set(QL_CRASH_SERVICE_ROOT "" CACHE STRING "Fallback root address of the crash service")

set(QL_SOURCE_REVISION "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --verify HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE _ql_rev
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE _ql_rev_result)
    if(_ql_rev_result EQUAL 0 AND _ql_rev MATCHES "^[0-9a-f]+$")
        string(LENGTH "${_ql_rev}" _ql_rev_length)
        if(_ql_rev_length EQUAL 40)
            set(QL_SOURCE_REVISION "${_ql_rev}")
        endif()
    endif()
endif()

# The build time is the last commit's time unless SOURCE_DATE_EPOCH says
# otherwise: configuring an unchanged tree again then writes the same header,
# and nothing is rebuilt. string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
set(_ql_epoch_from_git OFF)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND GIT_FOUND)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE _ql_commit_time
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE _ql_commit_time_result)
    if(_ql_commit_time_result EQUAL 0 AND _ql_commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${_ql_commit_time}")
        set(_ql_epoch_from_git ON)
    endif()
endif()
string(TIMESTAMP QL_BUILD_TIME_UTC "%Y-%m-%dT%H:%M:%SZ" UTC)
if(_ql_epoch_from_git)
    unset(ENV{SOURCE_DATE_EPOCH})
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/ql_build_info.h.in"
               "${CMAKE_BINARY_DIR}/generated/ql_build_info.h" @ONLY)

add_library(ql_buildinfo INTERFACE)
target_include_directories(ql_buildinfo INTERFACE "${CMAKE_BINARY_DIR}/generated")

# brindlow_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>]
#                   [RUNNER <command...>] [PROPERTIES <ctest properties...>])
# One GoogleTest binary, its cases discovered into CTest with the given label, linked with the
# test support (tests/support). With RUNNER, the
# binary is run through that command, for discovery and for every case (session-guard for
# tests with real windows).
include(GoogleTest)

function(brindlow_add_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;PROPERTIES;RUNNER" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "brindlow_add_test(${name}): LABEL is required")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                                          brindlow::test_support brindlow_warnings)
    target_compile_definitions(${name} PRIVATE
        BRINDLOW_TESTDATA_DIR="${BRINDLOW_TESTDATA_DIR}"
        BRINDLOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        BRINDLOW_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_RUNNER)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_RUNNER})
        add_dependencies(${name} session-guard)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
endfunction()

# brindlow_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [DISPLAY]
#                   [PROPERTIES <ctest properties...>])
# One GoogleTest binary, its cases discovered into CTest with the given label, linked with the
# test support (tests/support). With DISPLAY, the binary opens real windows: it runs, for
# discovery and for every case, through the runner of brindlow_display_runner.
#
# brindlow_add_display_test(<name> LABEL <label> COMMAND <command...> [MACHINE_LOCK]
#                           [RESOURCE_LOCK <names...>] [TIMEOUT <seconds>]
#                           [ENVIRONMENT <NAME=value...>])
# One test with real windows: COMMAND runs through the runner of brindlow_display_runner.
# RESOURCE_LOCK orders the tests of one ctest run that share something of the machine (the test
# service's port "port3000", the program's single-instance socket "brindlow_single_instance");
# MACHINE_LOCK orders them with those of runs in other checkouts of this repository too.
#
# brindlow_add_python_test(<name> LABEL <label> SCRIPT <file> [ARGS <arguments...>] [DISPLAY]
#                          [MACHINE_LOCK] [RESOURCE_LOCK <names...>] [TIMEOUT <seconds>]
#                          [ENVIRONMENT <NAME=value...>])
# One Python test: SCRIPT (relative to the calling folder) run by the build's Python with ARGS,
# with the tests' package (tests/support/python, brindlow_testing) on PYTHONPATH. With DISPLAY
# it opens real windows and is made with brindlow_add_display_test, whose MACHINE_LOCK it takes.
#
# brindlow_display_runner(<out_var> [MACHINE_LOCK])
# The command a test with real windows runs through: under session-guard, a session bus of its
# own, and failed when a process it started outlives it; with MACHINE_LOCK, holding the machine's
# file lock for the test service's port and the single-instance socket. The accessibility bridge
# is off (NO_AT_BRIDGE=1): the tests do not use it, and its registry daemon can outlive the
# session bus on a loaded machine, which session-guard rightly reports.
include(GoogleTest)

set(BRINDLOW_MACHINE_LOCK "/tmp/brindlow-e2e-localhost-3000.lock")

function(brindlow_display_runner out_var)
    cmake_parse_arguments(ARG "MACHINE_LOCK" "" "" ${ARGN})
    set(runner)
    if(ARG_MACHINE_LOCK)
        list(APPEND runner flock -o ${BRINDLOW_MACHINE_LOCK})
    endif()
    list(APPEND runner env NO_AT_BRIDGE=1 $<TARGET_FILE:session-guard>)
    set(${out_var} ${runner} PARENT_SCOPE)
endfunction()

# The properties a test of the functions below takes: its label and environment, and the
# resource locks and time limit it was given.
function(brindlow_test_properties name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${ARG_ENVIRONMENT}")
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

function(brindlow_add_display_test name)
    cmake_parse_arguments(ARG "MACHINE_LOCK" "LABEL;TIMEOUT" "COMMAND;RESOURCE_LOCK;ENVIRONMENT"
                          ${ARGN})
    if(NOT ARG_LABEL OR NOT ARG_COMMAND)
        message(FATAL_ERROR "brindlow_add_display_test(${name}): LABEL and COMMAND are required")
    endif()
    set(lock)
    if(ARG_MACHINE_LOCK)
        set(lock MACHINE_LOCK)
    endif()
    brindlow_display_runner(runner ${lock})
    add_test(NAME ${name} COMMAND ${runner} ${ARG_COMMAND})
    # WebKit and GTK keep caches for the process's life that LeakSanitizer reports as leaks.
    brindlow_test_properties(${name} LABEL ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
                             RESOURCE_LOCK ${ARG_RESOURCE_LOCK}
                             ENVIRONMENT ${ARG_ENVIRONMENT} "ASAN_OPTIONS=detect_leaks=0")
endfunction()

set(BRINDLOW_TEST_PYTHONPATH "${PROJECT_SOURCE_DIR}/tests/support/python")

function(brindlow_add_python_test name)
    cmake_parse_arguments(ARG "DISPLAY;MACHINE_LOCK" "LABEL;SCRIPT;TIMEOUT"
                          "ARGS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABEL OR NOT ARG_SCRIPT)
        message(FATAL_ERROR "brindlow_add_python_test(${name}): LABEL and SCRIPT are required")
    endif()
    if(ARG_MACHINE_LOCK AND NOT ARG_DISPLAY)
        message(FATAL_ERROR "brindlow_add_python_test(${name}): MACHINE_LOCK needs DISPLAY")
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    cmake_path(ABSOLUTE_PATH ARG_SCRIPT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    set(command ${Python3_EXECUTABLE} ${ARG_SCRIPT} ${ARG_ARGS})
    set(environment "PYTHONPATH=${BRINDLOW_TEST_PYTHONPATH}" ${ARG_ENVIRONMENT})
    set(properties TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${ARG_RESOURCE_LOCK}
                   ENVIRONMENT ${environment})
    if(ARG_DISPLAY)
        set(lock)
        if(ARG_MACHINE_LOCK)
            set(lock MACHINE_LOCK)
        endif()
        brindlow_add_display_test(${name} LABEL ${ARG_LABEL} COMMAND ${command} ${lock}
                                  ${properties})
        return()
    endif()
    add_test(NAME ${name} COMMAND ${command})
    brindlow_test_properties(${name} LABEL ${ARG_LABEL} ${properties})
endfunction()

function(brindlow_add_test name)
    cmake_parse_arguments(ARG "DISPLAY" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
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
    if(ARG_DISPLAY)
        brindlow_display_runner(runner)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${runner})
        add_dependencies(${name} session-guard)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
endfunction()

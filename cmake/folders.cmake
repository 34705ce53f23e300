# One static library per src folder, one test executable per tests folder.
# Sources are globbed so that a new file needs no edit here.
set(VV_LIBRARIES "")

# A Debug build is the build for testing, and compiling is most of its cost,
# so nothing is optimised (-O0 -g) except the libraries whose tests drive
# their code over large inputs: the tests that run the stream folding and the
# markup stripper over every prefix of hundreds of replies take a minute
# without optimisation and seconds at -O1. Release (`make run`, `make bench`)
# is optimised throughout.
set(VV_DEBUG_OPTIMISED_LIBRARIES "platform;llm" CACHE STRING
    "Libraries compiled at -O1 in a Debug build")
set(VV_DEBUG_OPTIONS $<$<CONFIG:Debug>:-O0>)

# Each library and test executable compiles its files in a few large
# translation units (a unity build). A file's own code is a small part of
# what it costs to compile: the rest is the standard, nlohmann-json,
# GoogleTest and project headers, and above all the inline functions and
# templates they instantiate, which every translation unit generates again.
# Measured on the whole tree, batches of 120 KB of source take under a third
# of the CPU time that batches of 20 KB took; larger ones save little more
# and cost more on a rebuild after one edit. Precompiled headers on top of
# these batches saved 6 % and would cost ccache its hits across build
# folders, so there are none. Neighbouring files (in path order) share a
# batch while their sources stay within the budget. Files of one batch share
# a translation unit: file-local helpers need distinct names.
set(VV_UNITY_BATCH_BYTES 120000 CACHE STRING
    "Source bytes per translation unit in libraries and tests (0: each file alone)")

function(vv_unity target)
  if(NOT VV_UNITY_BATCH_BYTES GREATER 0)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(group 0)
  set(bytes 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(SIZE ${source} size)
    math(EXPR after "${bytes} + ${size}")
    if(bytes GREATER 0 AND after GREATER VV_UNITY_BATCH_BYTES)
      math(EXPR group "${group} + 1")
      set(after ${size})
    endif()
    set(bytes ${after})
    set_property(SOURCE ${source} PROPERTY UNITY_GROUP "batch_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

function(vv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  # Every declaration is kept, built or not, so that the layering check can
  # follow a line through a library whose code has not arrived yet.
  list(JOIN ARG_DEPS " " deps_text)
  set_property(GLOBAL APPEND PROPERTY VV_LAYERING_LINES "${name}: ${deps_text}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.hpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
    if(name IN_LIST VV_DEBUG_OPTIMISED_LIBRARIES)
      target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O1>)
    else()
      target_compile_options(${name} PRIVATE ${VV_DEBUG_OPTIONS})
    endif()
    vv_unity(${name})
  elseif(headers)
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  else()
    return()
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  if(name STREQUAL "platform")
    target_link_libraries(${name} ${scope} vv_platform_deps)
    target_link_libraries(${name} PRIVATE PkgConfig::LIBSECRET)
    # GLib's macros stay out of the other sources' unity batches.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/keyring/secret_service.cpp
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${name} ${scope} ${dep})
    endif()
  endforeach()
  set(VV_LIBRARIES ${VV_LIBRARIES} ${name} PARENT_SCOPE)
endfunction()

function(vv_test_support)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_library(test_support STATIC ${sources})
  target_compile_options(test_support PRIVATE ${VV_DEBUG_OPTIONS})
  vv_unity(test_support)
  target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  # The headless window shell runs the app_shell contract.
  target_link_libraries(test_support PUBLIC platform app_shell GTest::gtest GTest::gmock)
endfunction()

# Test suites whose name ends in "Integration" use real peers on this machine
# (bash, git, SQLite files, servers on 127.0.0.1); "Gui" ones need a display;
# everything else is a fast unit test. CTest labels follow the suffix.
function(vv_tests name)
  vv_test_executable(${name}_tests ${PROJECT_SOURCE_DIR}/tests/${name} ${name})
endfunction()

# One test executable from every .cpp under `folder`, linked with `library`.
function(vv_test_executable exe folder library)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${exe} ${sources})
  # main() comes from test_support: it points the outside services at a
  # closed port on this machine before any test runs.
  target_link_libraries(${exe} PRIVATE ${library} test_support)
  target_compile_options(${exe} PRIVATE ${VV_DEBUG_OPTIONS})
  target_compile_definitions(${exe} PRIVATE VV_TEST_SOURCE_DIR="${folder}")
  vv_unity(${exe})
  # The agent browser's tests each drive a Chromium of their own: one at a
  # time keeps a small machine's cores for the browser being tested. The
  # properties come before DISCOVERY_TIMEOUT, which would end their list.
  set(locks "")
  if(exe STREQUAL "browser_tests")
    set(locks RESOURCE_LOCK agent_browser)
  endif()
  gtest_discover_tests(${exe} TEST_FILTER "*Integration.*-*BrowserIntegration.*"
    PROPERTIES LABELS integration ${locks} DISCOVERY_TIMEOUT 60)
  # Suites elsewhere that drive a real browser ("...BrowserIntegration") take
  # the browser tests' lock too.
  gtest_discover_tests(${exe} TEST_FILTER "*BrowserIntegration.*"
    PROPERTIES LABELS integration RESOURCE_LOCK agent_browser DISCOVERY_TIMEOUT 60)
  # Window tests each start an Xvfb through `xvfb-run -a`, whose choice of a
  # free display races with another one starting at the same moment.
  gtest_discover_tests(${exe} TEST_FILTER "*Gui.*"
    PROPERTIES LABELS gui RESOURCE_LOCK xvfb DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${exe} TEST_FILTER "-*Integration.*:*Gui.*"
    PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# Writes the declared dependencies, one library a line, for the layering test.
function(vv_write_layering file)
  get_property(lines GLOBAL PROPERTY VV_LAYERING_LINES)
  list(JOIN lines "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()

# The layering test: every #include of a library header from src/<lib> or
# tests/<lib> stays within what the build declares for <lib>.
function(vv_layering_test)
  set(file ${CMAKE_BINARY_DIR}/layering.txt)
  vv_write_layering(${file})
  add_executable(layering_tests ${PROJECT_SOURCE_DIR}/tests/layering/layering_test.cpp)
  target_link_libraries(layering_tests PRIVATE GTest::gtest GTest::gmock_main)
  target_compile_options(layering_tests PRIVATE ${VV_DEBUG_OPTIONS})
  target_compile_definitions(layering_tests PRIVATE
    VV_LAYERING_FILE="${file}" VV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(layering_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# Subsystem folders under src/, in dependency order (each may link those before it).
set(CALDORA_SUBSYSTEMS
  platform wechat images ai research webpage docconv workspace memory proactive
  git terminal mcp browser hub bridge)

# caldora_subsystem(NAME [LIBS lib...] [TEST_LIBS lib...])
# Builds every *.cpp of the folder except *_test.cpp and *_fuzz.cpp into the static library
# caldora_NAME, and every *_test.cpp into the test program caldora_NAME_tests (one ctest entry).
function(caldora_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${sources})
  list(FILTER lib_sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  set(test_sources ${sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
  if(NOT lib_sources)
    return()
  endif()
  add_library(caldora_${name} STATIC ${lib_sources})
  target_include_directories(caldora_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(caldora_${name} PUBLIC caldora_common ${ARG_LIBS})
  if(CALDORA_BUILD_TESTS AND test_sources)
    add_executable(caldora_${name}_tests ${test_sources})
    target_include_directories(caldora_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(caldora_${name}_tests PRIVATE caldora_${name} caldora_test_support
      ${ARG_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND caldora_${name}_tests --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "CALDORA_INVOKE=$<TARGET_FILE:caldora-invoke>;CALDORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" TIMEOUT 600)
  endif()
endfunction()

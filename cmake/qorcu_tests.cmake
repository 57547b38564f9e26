# One GoogleTest executable per library: every *.cpp / *.cu in the tests folder.
function(qorcu_add_test_suite target lib dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.cu")
  if(NOT _srcs)
    return()
  endif()
  set_source_files_properties(${_srcs} PROPERTIES LANGUAGE CXX)
  add_executable(${target} ${_srcs})
  qorcu_target_settings(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${lib} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# One GoogleTest executable per library: every *.cpp / *.cu in the tests folder.
# Files named *_standin_test.cpp need the host backend's device stand-in (its
# seams, kernels run on host memory) and are left out of the cuda build, which
# compiles the rest with nvcc and links them but cannot run them.
function(qorcu_add_test_suite target lib dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.cu")
  if(QORCU_BACKEND STREQUAL "cuda")
    list(FILTER _srcs EXCLUDE REGEX "_standin_test\\.cpp$")
  endif()
  if(NOT _srcs)
    return()
  endif()
  if(QORCU_BACKEND STREQUAL "cuda")
    set_source_files_properties(${_srcs} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${_srcs} PROPERTIES LANGUAGE CXX)
  endif()
  add_executable(${target} ${_srcs})
  qorcu_target_settings(${target})
  target_link_libraries(${target} PRIVATE ${lib} qorcu::testsupport GTest::gtest GTest::gtest_main)
  if(QORCU_BACKEND STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

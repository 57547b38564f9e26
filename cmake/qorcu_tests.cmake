# One GoogleTest executable per library: every *.cpp / *.cu in its tests
# folder and in the named subfolders (which mirror the library's folders). The
# tests in the standin/ subfolder need the host backend's device stand-in (its
# seams, kernels run on host memory) and are left out of the cuda build, which
# compiles the rest (those with device code by nvcc) and links them but cannot
# run them.
function(qorcu_add_test_suite target lib dir)
  set(_dirs ${dir})
  foreach(_sub IN LISTS ARGN)
    list(APPEND _dirs ${dir}/${_sub})
  endforeach()
  if(QORCU_BACKEND STREQUAL "host")
    list(APPEND _dirs ${dir}/standin)
  endif()
  set(_srcs)
  foreach(_d IN LISTS _dirs)
    file(GLOB _found CONFIGURE_DEPENDS "${_d}/*.cpp" "${_d}/*.cu")
    list(APPEND _srcs ${_found})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  if(QORCU_BACKEND STREQUAL "cuda")
    # nvcc for the files that hold device code (kernels, launches, functions
    # for both sides); the host compiler, as for the libraries' .cpp files, for
    # the rest. A file's change reconfigures, so the choice follows its text.
    foreach(_s IN LISTS _srcs)
      file(STRINGS ${_s} _device REGEX "QORCU_HD|QORCU_GLOBAL|qorcu_launch")
      if(_device)
        set_source_files_properties(${_s} PROPERTIES LANGUAGE CUDA)
      else()
        set_source_files_properties(${_s} PROPERTIES LANGUAGE CXX)
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_s})
    endforeach()
  else()
    set_source_files_properties(${_srcs} PROPERTIES LANGUAGE CXX)
  endif()
  add_executable(${target} ${_srcs})
  qorcu_target_settings(${target})
  if(QORCU_BACKEND STREQUAL "host")
    # Every test file includes GoogleTest: parsed once per suite, not once per file.
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
  target_link_libraries(${target} PRIVATE ${lib} qorcu::testsupport GTest::gtest GTest::gtest_main)
  if(QORCU_BACKEND STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

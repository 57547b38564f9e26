# Backend selection. One source tree serves both backends:
#   host: every .cu file is compiled as C++17 by the host compiler and kernels run
#         on the worker pool of qorcuda/backend/qorcu_device_host.cpp.
#   cuda: .cu files are compiled by nvcc against the CUDA runtime.

set(QORCU_WARNINGS -Wall -Wextra)
option(QORCU_WERROR "Treat compiler warnings as errors (CI builds with it)" OFF)
if(QORCU_WERROR)
  list(APPEND QORCU_WARNINGS -Werror)
endif()

if(QORCU_BACKEND STREQUAL "cuda")
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    # CUDA 13 supports compute capability 7.5 and later; 120 also embeds PTX.
    set(CMAKE_CUDA_ARCHITECTURES "75-real;86-real;89-real;120" CACHE STRING "CUDA architectures")
  endif()
  enable_language(CUDA)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)
endif()

# Adds the compile settings every target of ours shares.
function(qorcu_target_settings target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${QORCU_WARNINGS}>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>
    $<$<AND:$<COMPILE_LANGUAGE:CUDA>,$<BOOL:${QORCU_WERROR}>>:-Xcompiler=-Werror>)
  if(QORCU_BACKEND STREQUAL "host")
    # Host arithmetic is specified as separate multiply and add: no contraction, no fast-math.
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  else()
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  endif()
endfunction()

# Collects the sources of a library folder: .cpp always, .cu compiled as CUDA or as C++.
function(qorcu_collect_sources out dir)
  file(GLOB _cpp CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB _cu CONFIGURE_DEPENDS "${dir}/*.cu")
  if(QORCU_BACKEND STREQUAL "host")
    set_source_files_properties(${_cu} PROPERTIES LANGUAGE CXX)
  endif()
  set(${out} ${_cpp} ${_cu} PARENT_SCOPE)
endfunction()

# Sets out to the named sources of the current folder (paths relative to it),
# .cu files compiled as CUDA or as C++ as the backend says.
function(qorcu_list_sources out)
  set(_all)
  foreach(_f IN LISTS ARGN)
    set(_p ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
    if(_f MATCHES "\\.cu$" AND QORCU_BACKEND STREQUAL "host")
      set_source_files_properties(${_p} PROPERTIES LANGUAGE CXX)
    endif()
    list(APPEND _all ${_p})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Adds an executable whose .cu sources follow the backend.
function(qorcu_add_executable target)
  set(_srcs ${ARGN})
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "\\.cu$" AND QORCU_BACKEND STREQUAL "host")
      set_source_files_properties(${_s} PROPERTIES LANGUAGE CXX)
    endif()
  endforeach()
  add_executable(${target} ${_srcs})
  qorcu_target_settings(${target})
  if(QORCU_BACKEND STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
  endif()
endfunction()

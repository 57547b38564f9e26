# cmake --install: the program, the libraries' headers and static archives,
# and a CMake package, fractallevelset, whose imported targets are the
# libraries by the names the build tree gives them:
#   find_package(fractallevelset CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE qorcu::fractallevelset)
# A project that builds these libraries with add_subdirectory leaves the rules
# out unless it asks for them.
option(QORCU_INSTALL "Add the install rules" ${PROJECT_IS_TOP_LEVEL})
if(NOT QORCU_INSTALL)
  return()
endif()
include(CMakePackageConfigHelpers)

set(QORCU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fractallevelset
    CACHE STRING "Where the CMake package goes, under the prefix")
set(_qorcu_libraries qorbase qorstring qorcuda fractallevelset)

foreach(_lib IN LISTS _qorcu_libraries)
  target_include_directories(${_lib} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS ${_qorcu_libraries} EXPORT fractallevelsetTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(QORCU_BUILD_PROGRAMS)
  install(TARGETS fractallevelset_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The headers, as the sources include them ("qorcuda/cuvec3.hpp"); the
# tests' folders stay behind.
foreach(_dir qorbase qorstring qorcuda fractallevelset)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h"
          PATTERN "tests" EXCLUDE)
endforeach()

install(EXPORT fractallevelsetTargets NAMESPACE qorcu:: DESTINATION ${QORCU_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fractallevelsetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/fractallevelsetConfig.cmake
  INSTALL_DESTINATION ${QORCU_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/fractallevelsetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/fractallevelsetConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/fractallevelsetConfigVersion.cmake
        DESTINATION ${QORCU_INSTALL_CMAKEDIR})

# The Python package, when built: into the platform site-packages of the
# interpreter's prefix layout under the install prefix (what a virtual
# environment at the prefix reads), or the folder QORCU_PYTHON_INSTALL_DIR
# names (an absolute one such as the interpreter's own site-packages).
if(TARGET fractallevelset_python)
  execute_process(COMMAND ${Python_EXECUTABLE} -c
    "import os, sysconfig; print(os.path.relpath(sysconfig.get_path('platlib', 'posix_prefix', {'platbase': '.', 'base': '.'})))"
    OUTPUT_VARIABLE _qorcu_platlib OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QORCU_PYTHON_INSTALL_DIR ${_qorcu_platlib} CACHE PATH
      "Where the Python package goes: relative to the install prefix, or absolute")
  install(TARGETS fractallevelset_python LIBRARY DESTINATION ${QORCU_PYTHON_INSTALL_DIR}/fractallevelset)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/python/fractallevelset/ DESTINATION ${QORCU_PYTHON_INSTALL_DIR}/fractallevelset
          FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
endif()

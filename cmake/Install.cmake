# Installs libvelmora (its modules and headers), the velmora program and a CMake package,
# so another project can write
#   find_package(Velmora REQUIRED)
#   target_link_libraries(app PRIVATE Velmora::velmora)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Shared modules are found from the installed program wherever the tree is installed.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH velmora_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN/${velmora_bin_to_lib}")
endif()

get_property(velmora_modules GLOBAL PROPERTY VELMORA_MODULES)
install(TARGETS libvelmora ${velmora_modules} EXPORT VelmoraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
# Public headers only: detail/ folders are the modules' own, and the account server's headers are
# not part of the library.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "detail" EXCLUDE
        PATTERN "VelmoraServer" EXCLUDE)
install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmoraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)

# A pkg-config file beside the CMake package, for builds that do not use CMake:
#   c++ app.cpp $(pkg-config --cflags --libs velmora)
# The modules are listed users first, so a static link resolves each one against those after it.
set(velmora_pc_modules ${velmora_modules})
list(REVERSE velmora_pc_modules)
set(VELMORA_PC_LIBS "")
foreach(module ${velmora_pc_modules})
  get_target_property(module_type ${module} TYPE)
  if(NOT module_type STREQUAL "INTERFACE_LIBRARY")
    string(APPEND VELMORA_PC_LIBS " -l${module}")
  endif()
endforeach()
string(STRIP "${VELMORA_PC_LIBS}" VELMORA_PC_LIBS)
# Headers of ours include fmt, pugixml and nlohmann-json; the rest is needed only to link.
set(velmora_pc_public "fmt pugixml nlohmann_json")
set(velmora_pc_link "sqlite3 icu-uc icu-i18n re2 expat libzip libgps libcurl")
if(BUILD_SHARED_LIBS)
  set(VELMORA_PC_REQUIRES "${velmora_pc_public}")
  set(VELMORA_PC_REQUIRES_PRIVATE "${velmora_pc_link}")
else()
  # Static archives carry no list of what they need: every user links it all.
  set(VELMORA_PC_REQUIRES "${velmora_pc_public} ${velmora_pc_link}")
  set(VELMORA_PC_REQUIRES_PRIVATE "")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELMORA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VELMORA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELMORA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VELMORA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The prefix is found from the file's own place, so `cmake --install --prefix` anywhere holds.
file(RELATIVE_PATH velmora_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" velmora_pc_to_prefix "${velmora_pc_to_prefix}")
set(VELMORA_PC_PREFIX "\${pcfiledir}/${velmora_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

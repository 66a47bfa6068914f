# `cmake --install`: the program keeps its libraries and component modules beside it (it loads
# the modules by name from its own folder and finds the libraries through $ORIGIN), so they all
# go to one folder; bin/ gets a link to the program for the desktop entry.
include(GNUInstallDirs)
set(TESSALY_INSTALL_APPDIR ${CMAKE_INSTALL_LIBDIR}/tessaly)

if(TARGET Tessaly)
  install(TARGETS Tessaly RUNTIME DESTINATION ${TESSALY_INSTALL_APPDIR})
  foreach(lib Tessnet Tesspulse Tessfetch)
    if(TARGET ${lib})
      install(TARGETS ${lib} LIBRARY DESTINATION ${TESSALY_INSTALL_APPDIR} NAMELINK_SKIP)
    endif()
  endforeach()
  foreach(module render-skia imgdecoder-gdip soui-sys-resource)
    install(TARGETS ${module} LIBRARY DESTINATION ${TESSALY_INSTALL_APPDIR})
  endforeach()
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${TESSALY_INSTALL_APPDIR}/Tessaly\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Tessaly\" SYMBOLIC)")
endif()

# The driver installer is a library for hosts of its own; it ships with its public header.
if(TARGET Tessrig)
  install(TARGETS Tessrig LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/driverinstaller/Tessrig.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessaly)
endif()

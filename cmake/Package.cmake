# The Debian package, from the install rules: cpack -G DEB in a build
# folder (the release one) makes duskara_VERSION_ARCH.deb, installing into
# /usr with the frei0r filter in /usr/lib/frei0r-1.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duskara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Duskara developers <duskara@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "luminance tone-mapping colour effect, its tool and frei0r filter")
set(CPACK_PACKAGE_DESCRIPTION
    "Duskara recolours an image by its luminance along a ramp of user colours\n"
    "(Duotone, Tritone, Pentone, Solid) and blends the result back towards the\n"
    "original, at 8-bit, 16-bit and 32-bit float, exact to the bit.\n"
    "\n"
    "This package holds the duskara tool, which renders image files and\n"
    "sequences through the effect library, the library itself, and the frei0r\n"
    "filter frei0r.duskara for ffmpeg, MLT (melt, Kdenlive, Shotcut) and\n"
    "GStreamer; and, where it is built, the Python module duskara, which\n"
    "renders numpy arrays to the pixels the tool renders.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Depends beyond what dpkg-shlibdeps finds, as the parts of the build
# declare them (the Python module: its python3 and numpy); dpkg-shlibdeps's
# are added to these.
get_property(depends GLOBAL PROPERTY DUSKARA_DEBIAN_DEPENDS)
if(depends)
  list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
# dpkg-shlibdeps reads the effect library too, though the tool loads it
# with dlopen: it needs only the C and C++ runtimes, as the tool does.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# CPack's DEB generator with one correction. It adds postinst and postrm
# scripts that run ldconfig whenever a shared library lies in /usr/lib or in
# a folder right below it. Ours lie in the program's private folder
# /usr/lib/<identifier>, which is not on the loader's path: the program finds
# them through its run path, and ldconfig has nothing to do with them. The
# scripts only cost a useless ldconfig run and leave the package in state
# "rc" (removed, configuration kept) after `apt remove`, since dpkg keeps a
# package with a postrm for its purge. CPack reads this file instead of its
# own (cmake/QuillonCPackProject.cmake puts this folder first on the module
# path), runs its own, and then drops the two scripts it decided to write.
include("${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake")
set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)

# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): what each one holds.
# The .deb: the program linked against the system's libraries, its manual page, Debian's
# copyright and changelog and the lintian override. The .tar.gz: the static program, the manual
# page, the README and the licence.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program manual doc lintian)
  # Without dpkg-shlibdeps CPack would make a .deb that depends on nothing, and say so only in
  # passing.
  if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    find_program(VESPALUN_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT VESPALUN_DPKG_SHLIBDEPS)
      message(FATAL_ERROR "No .deb: its dependencies come from dpkg-shlibdeps, which is missing "
        "(install dpkg-dev; cpack -G TGZ makes the .tar.gz alone)")
    endif()
  elseif(NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
    message(FATAL_ERROR "No .deb: it would depend on nothing")
  endif()
elseif(CPACK_GENERATOR MATCHES "^T")
  set(CPACK_COMPONENTS_ALL static manual top)
  # Unpacked into a directory of its own, vespalun-VERSION-SYSTEM-PROCESSOR.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# Debian's hardening flags for everything this tree compiles and links, in
# every build: stack protector, _FORTIFY_SOURCE, format checks, PIE, RELRO
# and immediate binding, as dpkg-buildflags gives them with hardening=+all.
# The optimisation and debug flags stay those of the build type. Below, the
# path mapping that the package build asks for (VENDORIA_MAP_BUILD_PATHS).
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags; install it")
endif()

# The flags dpkg-buildflags gives for `kind` (CFLAGS, CXXFLAGS, CPPFLAGS,
# LDFLAGS), as a list, without -g and -O.
function(vendoria_debian_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
            ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vendoria_debian_flags(CPPFLAGS VENDORIA_HARDENING_CPPFLAGS)
vendoria_debian_flags(CFLAGS VENDORIA_HARDENING_CFLAGS)
vendoria_debian_flags(CXXFLAGS VENDORIA_HARDENING_CXXFLAGS)
vendoria_debian_flags(LDFLAGS VENDORIA_HARDENING_LDFLAGS)
foreach(flag IN LISTS VENDORIA_HARDENING_CPPFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
endforeach()
foreach(flag IN LISTS VENDORIA_HARDENING_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS VENDORIA_HARDENING_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${VENDORIA_HARDENING_LDFLAGS})

# The package build maps the source and build folders away, so that the
# binaries (and their build ids) do not depend on where the tree was built.
option(VENDORIA_MAP_BUILD_PATHS "Map the source and build folders out of the binaries" OFF)
if(VENDORIA_MAP_BUILD_PATHS)
  # The later mapping wins where both match (a build folder inside the tree).
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

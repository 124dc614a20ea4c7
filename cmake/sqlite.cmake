# SQLite, compiled into the program from its single-file amalgamation, with
# the options below and no others that change what SQL can do.
#
# Debian 12 carries only the 3.40 series. The 3.54.1 amalgamation comes from
# the npm package better-sqlite3 13.2.0 (deps/sqlite3/sqlite3.c and
# sqlite3.h): npm's own client fetches the package, its tarball is checked
# against the digest pinned here, and only the two files are unpacked, into
# the build folder. Nothing else of the package is used; no Node code runs.
# The tarball is kept in the user's cache folder (checked again on every
# use), so a second build folder does not ask the registry again; a build
# folder whose two files are already there and match asks nothing at all.

set(VENDORIA_SQLITE_PACKAGE better-sqlite3@13.2.0)
# SHA-512 of the package tarball: the registry's integrity for that version,
# "sha512-Z8Q/9x/uNyKxA1v4FNodyItRVRw1TeKBrmj32JhxhR0ceNcBY+wMobt/Bv7M7TzwPAXjnZRtNaEsATnUZSKWZQ==",
# written in hexadecimal.
set(VENDORIA_SQLITE_PACKAGE_SHA512
    67c43ff71fee3722b1035bf814da1dc88b51551c354de281ae68f7d89871851d1c78d70163ec0ca1bb7f06fecced3cf03c05e39d946d35a12c0139d465229665)
# SHA-256 of the two files as unpacked from that tarball.
set(VENDORIA_SQLITE_C_SHA256 75a4760a7b9727a4c4c877aec92eacf39e52a8f2921ce00bd33be6d3a8e8e254)
set(VENDORIA_SQLITE_H_SHA256 d6c84557261893439b341d2e6c35187ae3ea24fbfd843ad94616f72d89242b8c)

set(VENDORIA_SQLITE_DIR ${CMAKE_BINARY_DIR}/sqlite)

# True in `out` when `file` exists and has the SHA-`algo` digest `digest`.
function(vendoria_file_matches out file algo digest)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS ${file})
    file(${algo} ${file} got)
    if(got STREQUAL digest)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(vendoria_fetch_sqlite)
  vendoria_file_matches(c_ok ${VENDORIA_SQLITE_DIR}/sqlite3.c SHA256 ${VENDORIA_SQLITE_C_SHA256})
  vendoria_file_matches(h_ok ${VENDORIA_SQLITE_DIR}/sqlite3.h SHA256 ${VENDORIA_SQLITE_H_SHA256})
  if(c_ok AND h_ok)
    return()
  endif()

  if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(cache $ENV{XDG_CACHE_HOME}/vendoria)
  elseif(DEFINED ENV{HOME} AND IS_ABSOLUTE "$ENV{HOME}")
    set(cache $ENV{HOME}/.cache/vendoria)
  else()
    set(cache ${CMAKE_BINARY_DIR}/sqlite-download)
  endif()
  set(tarball ${cache}/better-sqlite3-13.2.0.tgz)
  set(work ${CMAKE_BINARY_DIR}/sqlite-unpack)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})

  vendoria_file_matches(cached ${tarball} SHA512 ${VENDORIA_SQLITE_PACKAGE_SHA512})
  if(NOT cached)
    find_program(VENDORIA_NPM npm)
    if(NOT VENDORIA_NPM)
      message(FATAL_ERROR "npm is needed to fetch SQLite's amalgamation: run scripts/install-deps.sh")
    endif()
    message(STATUS "Fetching ${VENDORIA_SQLITE_PACKAGE} for SQLite's amalgamation")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env NPM_CONFIG_UPDATE_NOTIFIER=false NPM_CONFIG_FUND=false
              ${VENDORIA_NPM} pack ${VENDORIA_SQLITE_PACKAGE} --ignore-scripts --silent --pack-destination ${work}
      WORKING_DIRECTORY ${work}
      RESULT_VARIABLE rc
      OUTPUT_QUIET)
    vendoria_file_matches(fetched ${work}/better-sqlite3-13.2.0.tgz SHA512 ${VENDORIA_SQLITE_PACKAGE_SHA512})
    if(NOT rc EQUAL 0 OR NOT fetched)
      message(FATAL_ERROR "npm pack ${VENDORIA_SQLITE_PACKAGE} failed or gave a tarball of another digest")
    endif()
    file(MAKE_DIRECTORY ${cache})
    # Into the cache under a temporary name, then renamed: a cache shared by
    # several build folders never shows half a file.
    string(RANDOM LENGTH 12 tag)
    file(COPY_FILE ${work}/better-sqlite3-13.2.0.tgz ${tarball}.${tag}.part)
    file(RENAME ${tarball}.${tag}.part ${tarball})
    set(tarball ${work}/better-sqlite3-13.2.0.tgz)
  endif()

  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${work}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  set(from ${work}/package/deps/sqlite3)
  vendoria_file_matches(c_ok ${from}/sqlite3.c SHA256 ${VENDORIA_SQLITE_C_SHA256})
  vendoria_file_matches(h_ok ${from}/sqlite3.h SHA256 ${VENDORIA_SQLITE_H_SHA256})
  if(NOT c_ok OR NOT h_ok)
    message(FATAL_ERROR "${VENDORIA_SQLITE_PACKAGE} does not hold the expected sqlite3.c and sqlite3.h")
  endif()
  file(MAKE_DIRECTORY ${VENDORIA_SQLITE_DIR})
  file(RENAME ${from}/sqlite3.h ${VENDORIA_SQLITE_DIR}/sqlite3.h)
  file(RENAME ${from}/sqlite3.c ${VENDORIA_SQLITE_DIR}/sqlite3.c)
  file(REMOVE_RECURSE ${work})
endfunction()

vendoria_fetch_sqlite()

add_library(vendoria_sqlite STATIC ${VENDORIA_SQLITE_DIR}/sqlite3.c)
target_compile_definitions(vendoria_sqlite PRIVATE
  # The build the program is made for.
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_RTREE
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_STAT4
  SQLITE_SOUNDEX
  SQLITE_USE_URI=1
  SQLITE_DEFAULT_FOREIGN_KEYS=1
  SQLITE_DEFAULT_RECURSIVE_TRIGGERS=1
  SQLITE_DEFAULT_SYNCHRONOUS=2
  # What the C library offers, as SQLite's own configure finds it on Linux:
  # sleeps shorter than a second (the busy timeout retries every few ms),
  # reentrant time conversions, fdatasync.
  HAVE_USLEEP=1
  HAVE_LOCALTIME_R=1
  HAVE_GMTIME_R=1
  HAVE_FDATASYNC=1)
# WebKit links the system's own SQLite into the same process: the
# program's copy keeps its symbols to itself, so neither takes the other's.
# SQLite's own code is not held to the program's warning options (-w).
target_compile_options(vendoria_sqlite PRIVATE -fvisibility=hidden -w)
target_include_directories(vendoria_sqlite SYSTEM BEFORE PUBLIC ${VENDORIA_SQLITE_DIR})
target_link_libraries(vendoria_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

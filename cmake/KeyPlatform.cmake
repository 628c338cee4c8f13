# What differs between the platforms the programs are built for, each
# difference said once, here, keyed by KEY_PLATFORM: linux64 (the default,
# a native build) or the platform a toolchain file under cmake/ sets
# (toolchain-linux32.cmake: linux32). Everything else is the same code.
#
#   KEY_PLATFORM_PROGRAMS     the programs that are deliverables there
#   KEY_PLATFORM_STATIC       whether they are linked static (a sanitizer
#                             build never is)
#   KEY_PLATFORM_DEFINITIONS  compile definitions of all the code
#   KEY_PLATFORM_WRAPS        C library calls the linker hands (--wrap) to
#                             the platform's own layer in every executable
#   KEY_PLATFORM_LAYER        the sources of that layer
#   KEY_ALLOCATION_WRAPS      the malloc family, through the counting layer
#                             (src_common/MemoryGuardAllocations.cpp)
#   KEY_LIBRARY_SEARCH        where the installed libraries are found
#                             (find_library options)
#   KEY_TEST_SUITE            what is tested in the build: full (the suite,
#                             the programs' test builds, the benchmarks) or
#                             linux32 (the 32-bit library tests, which the
#                             64-bit suite runs with the 32-bit programs)
set(KEY_PLATFORM linux64 CACHE STRING "The platform the build is for")
set_property(CACHE KEY_PLATFORM PROPERTY STRINGS linux64 linux32)

set(KEY_PLATFORM_STATIC ON)
set(KEY_ALLOCATION_WRAPS malloc calloc realloc reallocarray aligned_alloc posix_memalign memalign)
set(KEY_PLATFORM_DEFINITIONS)
set(KEY_PLATFORM_WRAPS)
set(KEY_PLATFORM_LAYER)
set(KEY_LIBRARY_SEARCH)

if(KEY_PLATFORM STREQUAL "linux64")
  set(KEY_PLATFORM_PROGRAMS keydrill keyweave volrecast keypeek modelsmith)
  set(KEY_TEST_SUITE full)
elseif(KEY_PLATFORM STREQUAL "linux32")
  set(KEY_PLATFORM_PROGRAMS volrecast keypeek)
  # Files past 2 GiB: the programs' own code with 64-bit file offsets, and
  # the i386 NIfTI library's streams (built without them) opened as large
  # files by the layer. The older feature text reader and writer.
  set(KEY_PLATFORM_DEFINITIONS _FILE_OFFSET_BITS=64 KEY_OLDER_FEATURE_TEXT)
  set(KEY_PLATFORM_WRAPS fopen)
  set(KEY_PLATFORM_LAYER ${CMAKE_CURRENT_LIST_DIR}/../src_common/platform/linux32/LargeFiles.cpp)
  # The i386 archives only, never the host's.
  set(KEY_LIBRARY_SEARCH PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  set(KEY_TEST_SUITE linux32)
else()
  message(FATAL_ERROR "KEY_PLATFORM ${KEY_PLATFORM} is not a platform of this build")
endif()

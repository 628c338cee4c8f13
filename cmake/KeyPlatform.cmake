# What differs between the platforms the programs are built for, each
# difference said once, here, keyed by KEY_PLATFORM: linux64 (the default,
# a native build) or the platform a toolchain file under cmake/ sets
# (toolchain-linux32.cmake: linux32; toolchain-windows.cmake: windows).
# Everything else is the same code.
#
#   KEY_PLATFORM_PROGRAMS     the programs that are deliverables there
#   KEY_PLATFORM_STATIC       whether they are linked static (a sanitizer
#                             build never is)
#   KEY_PLATFORM_DEFINITIONS  compile definitions of all the code
#   KEY_PLATFORM_OPTIONS      compile options of all the code
#   KEY_PLATFORM_WIDE_OPTIONS compile options of the files with paths for
#                             wider vector units (target("avx...") functions)
#   KEY_PLATFORM_INCLUDES     header folders of all the code (the few
#                             POSIX headers a platform lacks)
#   KEY_PLATFORM_WRAPS        C library calls the linker hands (--wrap) to
#                             the platform's own layer in every executable
#   KEY_PLATFORM_LAYER        the sources of that layer
#   KEY_PLATFORM_LAYER_<prog> sources linked into that program alone
#   KEY_PLATFORM_SOURCES      the platform's part of the shared library,
#                             what src_common/platform/Platform.h declares:
#                             the placing of outputs, the ending of a run,
#                             the folders of a name, huge pages and the watch
#                             of standard output (Windows': in its layer)
#                             (src_common/platform/linux/, or the platform's
#                             own)
#   KEY_ALLOCATION_WRAPS      the malloc family, through the counting layer
#   KEY_ALLOCATION_LAYER      (src_common/platform/linux/Allocations.cpp, or
#                             the platform's own)
#   KEY_ZNZ_SEEK              the NIfTI bridge's seeks through the library's
#                             znz layer, with the layer's own offset type,
#                             as src_common/platform/ZnzSeek.h declares them
#                             (programs/FeatureIOnifti/ZnzSeek.cpp, or the
#                             platform's own)
#   KEY_LIBRARY_SEARCH        where the installed libraries are found
#                             (find_library options)
#   KEY_TEST_SUITE            what is tested in the build: full (the suite,
#                             the programs' test builds, the benchmarks),
#                             linux32 (the 32-bit library tests, which the
#                             64-bit suite runs with the 32-bit programs) or
#                             windows (the helper programs the 64-bit
#                             suite runs under wine beside these programs)
set(KEY_PLATFORM linux64 CACHE STRING "The platform the build is for")
set_property(CACHE KEY_PLATFORM PROPERTY STRINGS linux64 linux32 windows)

set(KEY_PLATFORM_STATIC ON)
# The Linux forms, which both Linux builds use: outputs placed by rename(2)
# and renameat2(2), the signals that end a run, huge pages by madvise(2),
# inputs opened as paths (O_PATH) and judged before they are read, the
# folder of a run's reports held by flock(2) on the folder itself,
# standard output through a stream of fopencookie's that notes a write that
# fails, and glibc's malloc family.
set(linux ${CMAKE_CURRENT_LIST_DIR}/../src_common/platform/linux)
set(KEY_PLATFORM_SOURCES ${linux}/FileStreamsLinux.cpp ${linux}/EndingLinux.cpp ${linux}/MemoryLinux.cpp
  ${linux}/StandardOutputLinux.cpp ${linux}/InputsLinux.cpp ${linux}/FolderLockLinux.cpp)
set(KEY_ALLOCATION_WRAPS malloc calloc realloc reallocarray aligned_alloc posix_memalign memalign)
set(KEY_ALLOCATION_LAYER ${linux}/Allocations.cpp)
set(KEY_PLATFORM_DEFINITIONS)
set(KEY_PLATFORM_OPTIONS)
set(KEY_PLATFORM_WIDE_OPTIONS)
set(KEY_PLATFORM_INCLUDES)
set(KEY_PLATFORM_WRAPS)
set(KEY_PLATFORM_LAYER)
set(KEY_ZNZ_SEEK ${CMAKE_CURRENT_LIST_DIR}/../programs/FeatureIOnifti/ZnzSeek.cpp)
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
  # The i386 znz layer's seeks with its own 32-bit off_t.
  set(KEY_ZNZ_SEEK ${CMAKE_CURRENT_LIST_DIR}/../src_common/platform/linux32/ZnzSeek.cpp)
  # The i386 archives only, never the host's.
  set(KEY_LIBRARY_SEARCH PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  set(KEY_TEST_SUITE linux32)
elseif(KEY_PLATFORM STREQUAL "windows")
  set(windows ${CMAKE_CURRENT_LIST_DIR}/../src_common/platform/windows)
  set(KEY_PLATFORM_PROGRAMS keydrill keyweave volrecast)
  # What differs for the user: volrecast takes the word text in any case;
  # keyweave's MatchKeys has no volume names, so it loads no volumes and
  # paints no feature images; no assertions. What keeps the files the
  # Linux build's: printf and scanf of the mingw-w64 runtime, which format
  # as glibc does ("%e" with two exponent digits), and 64-bit file offsets.
  set(KEY_PLATFORM_DEFINITIONS KEY_TEXT_WORD_ANY_CASE KEY_MATCH_WITHOUT_VOLUMES NDEBUG
    __USE_MINGW_ANSI_STDIO=1 _FILE_OFFSET_BITS=64)
  # The stack of a Windows thread is aligned to 16 bytes, and gcc cannot
  # align it further for the 32- and 64-byte vectors of the AVX code: their
  # spills are made with unaligned moves.
  set(KEY_PLATFORM_OPTIONS -Wa,-muse-unaligned-vector-move)
  # With what its interprocedural register allocation knows of a function
  # of the same file, gcc may leave out the vzeroupper before an AVX
  # function's call to it, and gcc for Windows does where the descriptor
  # distances' AVX paths hand their last features to the SSE one: the
  # upper halves stay in use, and every SSE instruction after it runs
  # slower (keyweave's matching at half its speed, on the machine here).
  # The files with AVX paths are built without that allocation.
  set(KEY_PLATFORM_WIDE_OPTIONS -fno-ipa-ra)
  set(KEY_PLATFORM_INCLUDES ${windows}/posix)
  # The process start (binary standard streams, keyweave's wildcards, the
  # C++ runtime made ready for memory that runs short), the manifest that
  # makes names UTF-8, the streams (binary, a character without a lock),
  # the readers' numbers, a text header's (the NIfTI library's sscanf and
  # strtod) and a command line's as glibc reads them (the feature files'
  # plain numbers by a short road), the formatted text as glibc formats it
  # (the writers' plain numbers by a short road), a logarithm off the x87
  # unit, and the gzip header of a .nii.gz.
  set(KEY_PLATFORM_WRAPS __getmainargs main fopen fdopen getc fputc __mingw_vfscanf __mingw_vsscanf
    __mingw_strtod atof __mingw_vfprintf __mingw_vsprintf __mingw_vsnprintf log deflateInit2_)
  set(KEY_PLATFORM_LAYER ${windows}/ProcessStart.cpp ${windows}/utf8.rc ${windows}/Streams.cpp
    ${windows}/Scanning.cpp ${windows}/Printing.cpp ${windows}/Logarithm.cpp ${windows}/GzipHeader.cpp)
  # The runtime's writers that reach standard output, which note a write
  # there that fails.
  list(APPEND KEY_PLATFORM_WRAPS fwrite fputs puts putchar putc)
  list(APPEND KEY_PLATFORM_LAYER ${windows}/StandardOutput.cpp)
  set(KEY_PLATFORM_LAYER_keyweave ${windows}/WildcardArguments.cpp)
  # The runtime's stat and open of names past MAX_PATH: the programs' own
  # calls and the libraries' (the NIfTI library's stat, zlib's open).
  list(APPEND KEY_PLATFORM_WRAPS __imp__stat64 _stat64 open)
  list(APPEND KEY_PLATFORM_LAYER ${windows}/LongNames.cpp)
  # Outputs placed by MoveFileExW, reports opened by long names and said
  # when another program holds them, and a run ended by the console's
  # control events, in place of rename(2), open(2) and the signals; no huge
  # pages (the allocation layer puts a large block's pages in at once);
  # inputs opened by the runtime and judged by their descriptor; the folder
  # of a run's reports held by a hidden file of it that no one else may open.
  set(KEY_PLATFORM_SOURCES ${windows}/FileStreamsWindows.cpp ${windows}/EndingWindows.cpp
    ${windows}/MemoryWindows.cpp ${windows}/InputsWindows.cpp ${windows}/FolderLockWindows.cpp)
  # The C runtime's malloc family, large blocks with their pages in place.
  set(KEY_ALLOCATION_WRAPS malloc calloc realloc)
  set(KEY_ALLOCATION_LAYER ${windows}/Allocations.cpp)
  set(KEY_TEST_SUITE windows)
else()
  message(FATAL_ERROR "KEY_PLATFORM ${KEY_PLATFORM} is not a platform of this build")
endif()

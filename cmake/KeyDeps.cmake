# The installed libraries every build links: the NIfTI-1 library with znz and
# zlib (static archives where Debian ships them), and libsvm.
find_path(NIFTI_INCLUDE_DIR nifti1_io.h PATH_SUFFIXES nifti REQUIRED)
find_library(NIFTI_LIBRARY NAMES libniftiio.a niftiio REQUIRED)
find_library(ZNZ_LIBRARY NAMES libznz.a znz REQUIRED)
find_library(Z_LIBRARY NAMES libz.a z REQUIRED)
find_library(SVM_LIBRARY NAMES libsvm.a svm REQUIRED)

add_library(nifti_deps INTERFACE)
target_include_directories(nifti_deps SYSTEM INTERFACE ${NIFTI_INCLUDE_DIR})
target_compile_definitions(nifti_deps INTERFACE HAVE_ZLIB)
target_link_libraries(nifti_deps INTERFACE ${NIFTI_LIBRARY} ${ZNZ_LIBRARY} ${Z_LIBRARY} m)

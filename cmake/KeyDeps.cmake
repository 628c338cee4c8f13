# The installed libraries the programs link: the NIfTI-1 library with znz
# and zlib (static archives where Debian ships them), and libsvm for
# modelsmith; found where the platform's archives are (KeyPlatform.cmake).
find_path(NIFTI_INCLUDE_DIR nifti1_io.h PATH_SUFFIXES nifti REQUIRED)
find_library(NIFTI_LIBRARY NAMES libniftiio.a niftiio ${KEY_LIBRARY_SEARCH} REQUIRED)
find_library(ZNZ_LIBRARY NAMES libznz.a znz ${KEY_LIBRARY_SEARCH} REQUIRED)
find_library(Z_LIBRARY NAMES libz.a z ${KEY_LIBRARY_SEARCH} REQUIRED)
if("modelsmith" IN_LIST KEY_PLATFORM_PROGRAMS)
  find_library(SVM_LIBRARY NAMES libsvm.a svm ${KEY_LIBRARY_SEARCH} REQUIRED)
endif()

add_library(nifti_deps INTERFACE)
target_include_directories(nifti_deps SYSTEM INTERFACE ${NIFTI_INCLUDE_DIR})
target_compile_definitions(nifti_deps INTERFACE HAVE_ZLIB)
target_link_libraries(nifti_deps INTERFACE ${NIFTI_LIBRARY} ${ZNZ_LIBRARY} ${Z_LIBRARY} m)

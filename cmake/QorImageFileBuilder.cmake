# Image files for tests, benchmarks and fuzz seeds (tests/support/ImageFileBuilder): BMP by hand,
# JPEG and PNG through their libraries. It carries no GoogleTest.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
add_library(QorImageFileBuilder STATIC "${PROJECT_SOURCE_DIR}/tests/support/ImageFileBuilder.cpp")
target_include_directories(QorImageFileBuilder PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(QorImageFileBuilder PUBLIC QORFoundation JPEG::JPEG PNG::PNG ZLIB::ZLIB)

# image_fuzz_seeds <folder> [bmp|jpeg|png|<name>_decode_fuzz ...]: writes sample image files into
# the folder, the seed corpus of the image fuzz targets; it lies beside them in <build>/fuzz/.
add_executable(image_fuzz_seeds "${PROJECT_SOURCE_DIR}/fuzz/seeds/image_fuzz_seeds.cpp")
target_link_libraries(image_fuzz_seeds PRIVATE QorImageFileBuilder)
set_target_properties(image_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")

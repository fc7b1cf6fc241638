# The maker and checker of images too big to hold, for tests/huge.sh: a
# program, not a test of its own, since a run needs about 11 GB.
add_executable(softrim_huge ${CMAKE_CURRENT_LIST_DIR}/huge_image.cpp)
target_link_libraries(softrim_huge PRIVATE softrim_core)
find_package(Threads REQUIRED)
target_link_libraries(softrim_huge PRIVATE Threads::Threads)

# One polling pass over 16 silent terminals on ptys: one thread per
# terminal against all on one thread.
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE zarvo_shell benchmark::benchmark)

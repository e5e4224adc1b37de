# The window thread's longest event-loop stall while 16 terminals on ptys
# book continuously.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE zarvo_shell benchmark::benchmark)

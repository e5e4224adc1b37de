# The mini master's lookups and index rebuild against the floor of one
# sequential read of the same file.
if(TARGET zarvo_records)
  add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
  target_link_libraries(records_bench PRIVATE zarvo_records benchmark::benchmark
    benchmark::benchmark_main)
endif()

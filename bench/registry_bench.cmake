# Opening and searching a registry hive and a settings file with many keys
# in one group (an installer's hand-written files can hold tens of
# thousands).
if(TARGET zarvo_platform)
  add_executable(registry_bench ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp)
  target_link_libraries(registry_bench PRIVATE zarvo_platform benchmark::benchmark
    benchmark::benchmark_main)
endif()

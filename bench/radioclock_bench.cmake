# The control-line watcher's wake-up and Close times on fake lines.
if(TARGET zarvo_radioclock)
  add_executable(radioclock_bench ${CMAKE_CURRENT_LIST_DIR}/radioclock_bench.cpp)
  target_link_libraries(radioclock_bench PRIVATE zarvo_radioclock benchmark::benchmark
    benchmark::benchmark_main)
  # The watcher's tests and this share their fake lines.
  target_include_directories(radioclock_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

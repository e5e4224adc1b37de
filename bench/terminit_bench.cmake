# A complete terminal initialisation into a terminal paced at 9600 baud,
# against the wire floor of the same run.
if(TARGET zarvo_terminit)
  add_executable(terminit_bench ${CMAKE_CURRENT_LIST_DIR}/terminit_bench.cpp
    ${PROJECT_SOURCE_DIR}/tools/termsim/simengine.cpp ${PROJECT_SOURCE_DIR}/tools/termsim/simdownloads.cpp)
  target_include_directories(terminit_bench PRIVATE ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(terminit_bench PRIVATE zarvo_terminit benchmark::benchmark)
endif()

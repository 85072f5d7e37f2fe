# The fuzz targets as ordinary tests: each one's LLVMFuzzerTestOneInput,
# linked with a plain main, replays its corpus in fuzz/corpus/<target>/
# (seeds and every input that once failed).
foreach(target inner_decode outer_decode reader round_trip manifest names restore)
  add_executable(fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE vantor_set vantor_codec vantor_cli)
  add_test(NAME FuzzReplay.${target}
           COMMAND fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()

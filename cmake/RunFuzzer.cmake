# Runs a libFuzzer program for a few seconds on a copy of its seed corpus, so that the
# repository's corpus is never written to.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB _seeds ${SEED}/*)
if(_seeds)
  file(COPY ${_seeds} DESTINATION ${WORK})
endif()
if(NOT DEFINED SECONDS)
  set(SECONDS 10)
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10
                        -print_final_stats=1 ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed with ${rc}")
endif()

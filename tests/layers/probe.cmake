# The allowed probe builds; the forbidden one fails, on its include of
# write/host_dir.h.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
                        --target kestra_probe_fat_includes_what_it_may
                RESULT_VARIABLE allowed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT allowed EQUAL 0)
  message(FATAL_ERROR "what fat/ may include did not build:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
                        --target kestra_probe_fat_includes_write
                RESULT_VARIABLE forbidden OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(forbidden EQUAL 0)
  message(FATAL_ERROR "fat/ could include a header of write/")
endif()
if(NOT out MATCHES "write/host_dir.h")
  message(FATAL_ERROR "the forbidden probe failed for another reason:\n${out}")
endif()

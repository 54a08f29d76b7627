# cmake -DQOR_LIBRARY=<libQOR.so> -DQOR_NM=<nm> -P CheckExports.cmake: fails unless the library's
# defined dynamic symbols are exactly the twelve connector functions.
execute_process(COMMAND "${QOR_NM}" -D --defined-only "${QOR_LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${QOR_LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected WConnector_CallFeatureAlgorithmSync_1 WConnector_Close_1 WConnector_CreateIngestTask_1
    WConnector_DeleteTemporaryInfo_1 WConnector_DestroyIngestTask_1 WConnector_GetErrorMessages_1
    WConnector_GetFeatureAlgorithmDataFormat_1 WConnector_Ingest_1 WConnector_Initialize_1
    WConnector_Open_2 WConnector_ReportError_1 WConnector_Terminate_1)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "libQOR.so exports:\n${names}\nexpected exactly:\n${expected}")
endif()
message(STATUS "libQOR.so exports exactly the twelve connector functions")

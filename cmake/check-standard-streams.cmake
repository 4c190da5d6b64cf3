# SPDX-License-Identifier: MIT
# Fails unless BINARY holds none of the standard streams nor the real
# std::ios_base::Init: a binary that carries libstdc++ never builds them
# (see cli/no_standard_streams.cc), so a use of any of them would crash.
#   cmake -DNM=nm -DBINARY=velmora -P check-standard-streams.cmake
execute_process(COMMAND ${NM} ${BINARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${BINARY}")
endif()
# std::cin, cout, cerr, clog, their wide twins, and Init's constructor.
string(REGEX MATCHALL
  "[ \t](_ZSt[345]w?c(in|out|err|log)|_ZNSt8ios_base4InitC[12]Ev)\n"
  found "${symbols}")
if(found)
  string(REPLACE "\n" "" found "${found}")
  message(FATAL_ERROR "${BINARY} links the standard streams, which it never"
    " builds:${found}; print with C stdio, or drop the --wrap of"
    " std::ios_base::Init")
endif()

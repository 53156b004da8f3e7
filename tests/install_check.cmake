# Installs a build tree into a fresh prefix and has the installed server answer a handshake:
# cmake -DBUILD_DIR=<tree> -DPREFIX=<empty folder to use> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

set(binary "${PREFIX}/bin/tessary-mcp")
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "nothing installed at ${binary}; the install wrote:\n${log}")
endif()

# Nothing listens on port 9: the server has no marketplace to reach and needs none to shake hands.
set(ENV{TESSARY_BASE_URL} "http://127.0.0.1:9/api")
set(ENV{TESSARY_AGENT_TOKEN} "install-check")
file(WRITE "${PREFIX}/session.jsonl"
  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\",\"capabilities\":{},\"clientInfo\":{\"name\":\"install-check\",\"version\":\"1.0\"}}}\n"
  "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n")
# The bound is generous: it only keeps a hanging server from holding the suite.
execute_process(COMMAND "${binary}" INPUT_FILE "${PREFIX}/session.jsonl"
                RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed server ended with ${status}:\n${answer}\n${errors}")
endif()
if(NOT answer MATCHES "\"serverInfo\":{\"name\":\"tessary-mcp\"")
  message(FATAL_ERROR "the installed server gave no initialize answer:\n${answer}\n${errors}")
endif()

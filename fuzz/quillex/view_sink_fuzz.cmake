# The message view as the markup's sink: the parser with the real view over an offscreen
# conversation. The component's code carries the coverage instrumentation too.
if(TARGET quillex_core)
    foreach(lib quillex_core quillex_richedit quillex_ui platform_richedit)
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    endforeach()
    add_executable(view_sink_fuzz ${CMAKE_CURRENT_LIST_DIR}/view_sink_fuzz.cpp)
    target_compile_options(view_sink_fuzz PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
    target_link_options(view_sink_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(view_sink_fuzz PRIVATE quillex_core netmule Qt6::Widgets)
endif()

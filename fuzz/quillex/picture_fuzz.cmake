# Picture message packets through the real view, and picture files through the picture library.
if(TARGET quillex_core AND TARGET quillex_loaders)
    foreach(lib quillex_loaders)
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    endforeach()
    add_executable(picture_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/picture_message_fuzz.cpp)
    target_compile_options(picture_message_fuzz PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
    target_link_options(picture_message_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(picture_message_fuzz PRIVATE quillex_core netmule Qt6::Widgets)
endif()

# The library's code is compiled into the target itself, instrumented.
add_executable(picture_file_fuzz ${CMAKE_CURRENT_LIST_DIR}/picture_file_fuzz.cpp
                                 ${CMAKE_SOURCE_DIR}/pictobj/picture_object.cpp)
target_compile_options(picture_file_fuzz PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(picture_file_fuzz PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(picture_file_fuzz PRIVATE platform_com platform_gbk Qt6::Gui)

# Message packets of every type through the real view.
if(TARGET quillex_core)
    add_executable(apply_packet_fuzz ${CMAKE_CURRENT_LIST_DIR}/apply_packet_fuzz.cpp)
    target_compile_options(apply_packet_fuzz PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
    target_link_options(apply_packet_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(apply_packet_fuzz PRIVATE quillex_core netmule Qt6::Widgets)
endif()

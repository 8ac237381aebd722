# brindlow_embed_file(<out_var> FILE <path> SYMBOL <name> ACCESSOR <qualified function>
#                     HEADER <header> [BYTES])
# Embeds a file's bytes (page scripts, icon pixels) into a library with an assembler .incbin,
# never as a C++ array or string literal, and generates the accessor that hands them out: the
# function ACCESSOR, declared in HEADER (which the generated source includes, so a declaration
# that does not match fails to compile), returns std::string_view, or with BYTES
# std::span<const std::uint8_t>. The data defines the symbols <name> (first byte), <name>_end (one
# past the last byte; a NUL follows) and <name>_size (a 64-bit length). Sets <out_var> to the
# generated .S and .cpp files; the data rebuilds whenever the embedded file changes.
set(BRINDLOW_EMBED_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(brindlow_embed_file out_var)
    cmake_parse_arguments(ARG "BYTES" "FILE;SYMBOL;ACCESSOR;HEADER" "" ${ARGN})
    if(NOT ARG_FILE OR NOT ARG_SYMBOL OR NOT ARG_ACCESSOR OR NOT ARG_HEADER)
        message(FATAL_ERROR "brindlow_embed_file: FILE, SYMBOL, ACCESSOR and HEADER are required")
    endif()
    set(EMBED_FILE "${ARG_FILE}")
    set(EMBED_SYMBOL "${ARG_SYMBOL}")
    set(EMBED_ACCESSOR "${ARG_ACCESSOR}")
    set(EMBED_HEADER "${ARG_HEADER}")
    if(ARG_BYTES)
        set(EMBED_ELEMENT "std::uint8_t")
        set(EMBED_VIEW "std::span<const std::uint8_t>")
    else()
        set(EMBED_ELEMENT "char")
        set(EMBED_VIEW "std::string_view")
    endif()
    set(data "${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.S")
    set(accessor "${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.cpp")
    configure_file("${BRINDLOW_EMBED_DIR}/embed.S.in" "${data}" @ONLY)
    configure_file("${BRINDLOW_EMBED_DIR}/embed_accessor.cpp.in" "${accessor}" @ONLY)
    set_source_files_properties("${data}" PROPERTIES OBJECT_DEPENDS "${ARG_FILE}")
    set(${out_var} "${data}" "${accessor}" PARENT_SCOPE)
endfunction()

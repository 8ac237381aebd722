# brindlow_embed_file(<out_var> FILE <path> SYMBOL <name>)
# Embeds a file's bytes (page scripts, icon pixels) into a library with an assembler .incbin,
# never as a C++ array or string literal. Defines the symbols <name> (first byte), <name>_end
# (one past the last byte; a NUL follows) and <name>_size (a 64-bit length). Sets <out_var> to
# the generated .S file, which rebuilds whenever the embedded file changes.
set(BRINDLOW_EMBED_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/embed.S.in")

function(brindlow_embed_file out_var)
    cmake_parse_arguments(ARG "" "FILE;SYMBOL" "" ${ARGN})
    if(NOT ARG_FILE OR NOT ARG_SYMBOL)
        message(FATAL_ERROR "brindlow_embed_file: FILE and SYMBOL are required")
    endif()
    set(EMBED_FILE "${ARG_FILE}")
    set(EMBED_SYMBOL "${ARG_SYMBOL}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.S")
    configure_file("${BRINDLOW_EMBED_TEMPLATE}" "${output}" @ONLY)
    set_source_files_properties("${output}" PROPERTIES OBJECT_DEPENDS "${ARG_FILE}")
    set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

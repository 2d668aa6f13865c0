/* The compressed stream, embedded byte for byte. The build copies the stream it was given to
 * stream.lzma beside this loader's other outputs and puts that folder on the include path, so no path
 * from outside ever reaches the assembler's command line or this file. */
    .section .stream, "a"
    .incbin "stream.lzma"

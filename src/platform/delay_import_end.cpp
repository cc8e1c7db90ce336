// Closes the array of delay-import descriptors that GNU ld gathers from
// dlltool's libraries in .text$2: eight zero words, in a section that sorts
// right after theirs. The post-link step writes the delay-import directory
// from the descriptors' symbols to this one. Other linkers write the
// directory themselves and need nothing here. Aligned as the descriptors
// are, so that no padding comes between.
#if defined(__MINGW32__)
extern "C" {
extern const unsigned long quorvane_delay_import_end[8];
__attribute__((section(".text$2z"), used, aligned(4))) const unsigned long quorvane_delay_import_end[8] = {};
}
#endif

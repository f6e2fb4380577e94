/* Where the program keeps its large read-only tables: in the read-only
 * segment, after the exception tables and so after every constant the
 * program reads when it starts. The kernel maps file pages (whole large folios
 * even) around each page that is touched; next to hot constants, these bytes
 * would be mapped, and counted as resident, at every start. utf8proc's
 * Unicode tables (330 KiB, of which drawing a screen reads a few pages) come
 * first, then the embedded assets. Used with the default linker script
 * (INSERT), for the shipped program only. */
SECTIONS
{
  varo_unicode_tables : { *libutf8proc.a:*(.rodata .rodata.*) }
  varo_assets : { KEEP(*(varo_assets)) }
}
INSERT AFTER .gcc_except_table;

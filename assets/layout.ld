/* Where the program keeps its embedded assets: in the read-only segment,
 * after the exception tables and so after every constant the program reads
 * when it starts. The kernel maps file pages (whole large folios even) around
 * each page that is touched; next to hot constants, the payload bytes would
 * be mapped, and counted as resident, at every start. Used with the default
 * linker script (INSERT), for the shipped program only. */
SECTIONS
{
  varo_assets : { KEEP(*(varo_assets)) }
}
INSERT AFTER .gcc_except_table;

/*
 * Gravlin's LZH archiver library: the public C interface.
 *
 * The program loads this library at run time (dlopen) and calls one entry
 * point per command. Every name is passed as its own argument, never inside
 * a command line, so names may hold blanks, quotes or any other byte.
 */
#ifndef GRAVLIN_LHA_H
#define GRAVLIN_LHA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Commands. */
#define GRAVLIN_LHA_LIST    'V' /* list the archive's file entries */
#define GRAVLIN_LHA_EXTRACT 'E' /* extract one entry by its exact name */
#define GRAVLIN_LHA_DELETE  'D' /* delete entries by their exact names, in one rewrite */
#define GRAVLIN_LHA_ADD     'A' /* add one file (-lh5-, level-2 header) */

/* Results. */
#define GRAVLIN_LHA_OK             0
#define GRAVLIN_LHA_BAD_ARGUMENTS  1  /* missing name or folder, a name that cannot be stored (names
                                          no file, holds "..", lies outside base_dir, too long), no
                                          data callback, unknown command or option */
#define GRAVLIN_LHA_CANNOT_OPEN    2  /* archive or file cannot be opened or read: missing, not a
                                          regular file (folder, named pipe, device), unreadable, or
                                          changed while it was read */
#define GRAVLIN_LHA_DAMAGED        3  /* no LZH archive, or a damaged or truncated one */
#define GRAVLIN_LHA_NOT_FOUND      4  /* no entry of that name */
#define GRAVLIN_LHA_TARGET_EXISTS  5  /* extraction would replace an existing file (also a file
                                          where the entry's folder would be) */
#define GRAVLIN_LHA_CRC_ERROR      6  /* entry data does not match its CRC */
#define GRAVLIN_LHA_WRITE_FAILED   7  /* disk full, read-only or missing folder, read-only archive, ... */
#define GRAVLIN_LHA_UNSAFE_NAME    8  /* entry would leave the target folder, or is a link */
#define GRAVLIN_LHA_UNSUPPORTED    9  /* unknown method or entry kind; or a delete or add whose
                                          result would not read back as written: the bytes before
                                          the first header or after the end would read as entries */
#define GRAVLIN_LHA_TOO_LARGE     10  /* file of 4 GiB or more */
#define GRAVLIN_LHA_NO_MEMORY     11
#define GRAVLIN_LHA_INTERNAL      12
#define GRAVLIN_LHA_STOPPED       13  /* the caller's data callback asked to stop */

/**
 * Runs one archiver command.
 *
 * @param command   GRAVLIN_LHA_LIST, _EXTRACT, _DELETE or _ADD
 * @param archive   the archive file's path
 * Entry names. The listing names each file entry by its stored bytes: their
 * text where they are text (Shift-JIS, or UTF-8 where the header says Unix or
 * the bytes are UTF-8 only), "/" between folders, and "\xHH" for each byte
 * that is no text or a control character other than the tab; the second and
 * later entries of one such name get "\#2", "\#3", ... after it. Extract,
 * delete and decode find an entry by exactly that name, so entries whose
 * bytes differ are never taken for one another.
 *
 * @param name      list: a pattern ("", "*" or "*.*" list every entry, any
 *                  other text lists the entries of exactly that name);
 *                  extract: the entry's name exactly as the listing gives
 *                  it (no wildcards);
 *                  delete: one or more such names, one a line ("\n"
 *                  between them; a listed name never holds a line feed),
 *                  each resolved to its entry in one reading of the archive
 *                  before anything is written, then all removed in one
 *                  rewrite; nothing is deleted when any name is empty, given
 *                  twice (_BAD_ARGUMENTS) or names no entry (_NOT_FOUND);
 *                  add: the path of the file to add, stored with its
 *                  folders: relative to base_dir when one is given, else
 *                  less its leading "/" (as tar stores it); an entry of the
 *                  same listed name is replaced
 * @param base_dir  extract: the folder to extract into (must exist; the
 *                  entry's folders are made below it; "\xHH" of the name
 *                  become that byte in the file name); add: the folder the
 *                  stored name is relative to (the file must lie in it), or
 *                  with -n the folder to store the entry below (less its
 *                  leading "/"; may be empty); ignored otherwise; may be NULL
 * @param options   switches separated by blanks; only an add takes any:
 *                  "-n<hex>" stores the file under exactly these name bytes
 *                  (two hex digits a byte, "/" between folders: an extracted
 *                  entry's "stored" bytes) below base_dir; "-o<hex>" (with
 *                  -n) gives the header's OS id byte. Any other switch fails
 * @param output    receives a NUL-terminated text allocated by the library
 *                  (free it with gravlin_lha_free), or NULL when even that
 *                  could not be allocated. List: the listing (five header
 *                  lines, two lines per file entry, three closing lines, each
 *                  ended by "\n"; on failure the second line tells why).
 *                  Extract, on success: three lines "file=<hex>" (the path
 *                  written below base_dir), "stored=<hex>" (the entry's
 *                  stored name bytes, "/" between folders) and "os=<hex>"
 *                  (its header's OS id, 00 for none), two hex digits a byte.
 *                  Otherwise a message, empty on success. There is no
 *                  size limit. May be NULL when the caller wants no text.
 * @param output_length  receives the text's length without the NUL; may be NULL
 * @return GRAVLIN_LHA_OK (0) on success, another GRAVLIN_LHA_* code on failure
 */
int gravlin_lha_run(int command, const char *archive, const char *name, const char *base_dir,
                    const char *options, char **output, size_t *output_length);

/** Releases a text returned by gravlin_lha_run (NULL is allowed). */
void gravlin_lha_free(char *output);

/**
 * Receives the decoded bytes of an entry, in order, in pieces of at most
 * 64 KiB. Returns nonzero to go on, 0 to stop the decoding.
 */
typedef int (*gravlin_lha_data_fn)(void *user, const unsigned char *data, size_t length);

/**
 * Decodes one entry into the caller's callback; no file is written.
 *
 * The bytes are handed over as they are decoded, so the callback sees them
 * before the CRC can be checked: only GRAVLIN_LHA_OK says that every byte
 * came out and matched the entry's CRC-16. On any other result the bytes
 * passed so far must be thrown away.
 *
 * @param archive  the archive file's path
 * @param name     the entry's name exactly as the listing gives it (no
 *                 wildcards)
 * @param sink     receives the data; may be called zero times (empty entry)
 * @param user     passed to sink unchanged
 * @return GRAVLIN_LHA_OK; GRAVLIN_LHA_CRC_ERROR or GRAVLIN_LHA_DAMAGED for a
 *         damaged entry; GRAVLIN_LHA_STOPPED when sink returned 0;
 *         GRAVLIN_LHA_NOT_FOUND, _CANNOT_OPEN, _UNSUPPORTED, _UNSAFE_NAME (a
 *         symbolic link), _BAD_ARGUMENTS, _NO_MEMORY or _INTERNAL otherwise
 */
int gravlin_lha_decode(const char *archive, const char *name, gravlin_lha_data_fn sink, void *user);

/** Function types, for callers that load the library with dlopen. */
typedef int (*gravlin_lha_run_fn)(int, const char *, const char *, const char *, const char *, char **, size_t *);
typedef void (*gravlin_lha_free_fn)(char *);
typedef int (*gravlin_lha_decode_fn)(const char *, const char *, gravlin_lha_data_fn, void *);

#define GRAVLIN_LHA_RUN_SYMBOL  "gravlin_lha_run"
#define GRAVLIN_LHA_FREE_SYMBOL "gravlin_lha_free"
#define GRAVLIN_LHA_DECODE_SYMBOL "gravlin_lha_decode"

#ifdef __cplusplus
}
#endif

#endif

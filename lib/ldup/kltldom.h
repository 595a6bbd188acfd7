/* Repository walker of the directory loader: parses the repository file, writes one directory
   entry per object and deletes the entries of objects no longer in the file. */
#ifndef KLT_KLTLDOM_H
#define KLT_KLTLDOM_H

#include <string>

#include "lda.h"

class CRpsParser;

/* Parses the file with validation on; 0 with the parser, 100 or 101 otherwise. */
int LdoParse(const char* fileName, CRpsParser** parser);
/* Checks, before anything is written, that the directory can hold every object of the parsed
   document as the file gives it: 0, or 101 with the reason (naming the objects) in why. A
   directory takes two ids that differ only in case or in Unicode form for one entry, and cannot
   tell apart two names of one kind that differ so; a name, id or value longer than its place in
   a directory entry would be cut. *objects (when given) becomes the number of objects the walk
   is to write. */
int LdoCheck(CRpsParser* parser, std::string* why, int* objects = nullptr);
/* Writes every object of the parsed document (of two objects of one kind and name, the first); 0, 111 when there is none, or the first
   failing code. */
int LdoWalk(LdaState* lda, CRpsParser* parser);
/* The number of objects whose entries the walk wrote. */
int LdoWritten();
/* Deletes the repository entries under the base whose ids the walk did not write (all of them
   when no file was walked). */
int LdoCleanup(LdaState* lda);
/* Releases the parser, its document and the id lists. */
int LdoFree(CRpsParser* parser);

#endif

// The result list's records: each row owns one TSearchResult, made when the
// row is added and released when the row goes.
//
// A search can list a million rows, and one heap allocation per record then
// costs the main thread about as much as the rest of adding the row. So the
// records are made in slabs of a few thousand: releasing one destroys it at
// once, and a slab's memory goes back when its last record has gone.
//
// Main thread only: rows are added and removed there.
#pragma once

class QString;
struct TSearchResult;

TSearchResult* NewSearchResult(const TSearchResult& From);
// The same with FileName in place of From's: a text the main thread's own
// rows share, where From's is still being shared by the search's threads.
TSearchResult* NewSearchResult(const TSearchResult& From, const QString& FileName);
// Destroys a record made by NewSearchResult; nullptr does nothing.
void ReleaseSearchResult(TSearchResult* Result);
// Records made and not yet released.
long long LiveSearchResults();

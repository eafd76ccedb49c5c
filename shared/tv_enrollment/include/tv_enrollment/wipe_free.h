// wipeFree of wipe_free.cpp, for the enrollment daemon's secrets.
#pragma once
// Secrets held as heap strings: keys, token secrets, passwords.

// Overwrites the text before freeing it, so no copy of the secret lingers in
// freed memory; a null text is left alone.
void wipeFree(char* text);

/*
 * Turns a message id and the caller's values into one finished text. Text looks the entry up by
 * the id's number, converts the fixed wording with ConsoleText, then walks it once from left to
 * right, asking PlaceholderAt at each position whether a value belongs there. Each value passes
 * through VisibleText before it is inserted. The table is constant and nothing else is kept
 * between calls, so the functions here share no changing state.
 */
#include "base/messages.h"

#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/path.h"
#include "ramifexor_version.h"

namespace ramifexor {
namespace {

// Several entries are pieces of one output line: kFileLine opens a parenthesis that kFileNew,
// kFileChanged or kFileHardLink closes, and the age texts leave it open for kFileNewer or
// kFileOlder. Text adds no separators, so the blanks at the beginning and end of these pieces are
// part of the layout and must stay.
constexpr std::array kMessages = {
    MessageEntry{Message::kBanner,
                 "Ramifexor - Verzeichnisbaeume spiegeln, Version vom " RAMIFEXOR_RELEASE_DATE},
    MessageEntry{Message::kVersion,
                 "ramifexor " RAMIFEXOR_VERSION " (" RAMIFEXOR_RELEASE_DATE ")"},
    MessageEntry{Message::kUsageSyntax,
                 "Syntax: Ramifexor Quelle Ziel [/LD] [/LV] [/LDMAX Anzahl] [/A] [/SD] [/SN] "
                 "[/MD5] [/L] [/E] [/J Anzahl] [/P Passwort] [/X Muster] [/XF Datei] [/XM] "
                 "[/V Verzeichnis] [/VT Tage] [/SL] [/M] [/H] [/U] [/W] [/WT Sekunden]"},
    MessageEntry{Message::kUsageManual,
                 "Die Bedeutung der Parameter wird auf man:ramifexor(1) erklaert."},
    MessageEntry{Message::kUsageWarning,
                 "Warnung: Dieses Programm kann zu erheblichen Datenverlusten fuehren."},
    MessageEntry{Message::kUsageShout,
                 "WENDEN SIE RAMIFEXOR NICHT AN, WENN SIE NICHT GENAU WISSEN, WAS SIE TUN!"},
    MessageEntry{Message::kUsageEnter, "Abbruch mit [Enter]"},
    MessageEntry{Message::kListOnly, "Nur Liste: es wird nichts verändert."},
    MessageEntry{Message::kProgress, "."},
    MessageEntry{Message::kHeader, "SRC -> DST"},
    MessageEntry{Message::kFileLine, "NAME (N Byte, "},
    MessageEntry{Message::kFileNew, "neu) "},
    MessageEntry{Message::kFileNewer, " aktueller) "},
    MessageEntry{Message::kFileOlder, " älter) "},
    MessageEntry{Message::kFileChanged, "geändert) "},
    MessageEntry{Message::kAgeDays, "N Tage"},
    MessageEntry{Message::kAgeHours, "N Stunden"},
    MessageEntry{Message::kAgeMinutes, "N Minuten"},
    MessageEntry{Message::kAgeSeconds, "N Sekunden"},
    MessageEntry{Message::kFileProgress, "N % N MByte/s"},
    MessageEntry{Message::kIdentical, "identisch"},
    MessageEntry{Message::kTimeSet, "identisch, Zeit gesetzt"},
    MessageEntry{Message::kAccepted, "ok"},
    MessageEntry{Message::kWouldCopy, "wird kopiert"},
    MessageEntry{Message::kMetadataLine, "NAME (Metadaten) "},
    MessageEntry{Message::kWouldCorrect, "wird angepasst"},
    MessageEntry{Message::kFileHardLink, "Hardlink) "},
    MessageEntry{Message::kWouldLink, "wird verknüpft"},
    MessageEntry{Message::kReadFailed, "Fehler beim Lesen der Quelldatei!"},
    MessageEntry{Message::kCreateFailed, "Fehler beim Anlegen der Zieldatei!"},
    MessageEntry{Message::kWriteFailed, "Fehler beim Schreiben in die Zieldatei!"},
    MessageEntry{Message::kSourceChanged, "Quelldatei wurde beim Kopieren verändert!"},
    MessageEntry{Message::kReplaceFailed, "Fehler beim Ersetzen der Zieldatei!"},
    MessageEntry{Message::kSourceMissing, "Fehler: Verzeichnis \"DIR\" existiert nicht."},
    MessageEntry{Message::kSourceUnreadable,
                 "Fehler: Verzeichnis \"DIR\" kann nicht gelesen werden."},
    MessageEntry{Message::kTargetNotCreated,
                 "Fehler: Verzeichnis \"DIR\" kann nicht angelegt werden."},
    MessageEntry{Message::kTargetBelongsToSource,
                 "Fehler: Zielverzeichnis \"DIR\" gehört zur Quelle."},
    MessageEntry{Message::kTargetBusy,
                 "Fehler: Zielverzeichnis \"DIR\" wird von einem anderen Lauf bearbeitet."},
    MessageEntry{Message::kSameTargetName,
                 "Fehler: \"SRC\" hat im Ziel denselben Namen wie \"NAME\"."},
    MessageEntry{Message::kIgnoring, "Ignoriere Verzeichnis DIR"},
    MessageEntry{Message::kProtected, "Schutzdatei gefunden in DIR"},
    MessageEntry{Message::kTooManyNames,
                 "Zielverzeichnis enthält zu viele Dateien, \"KillOrphans\" wird ignoriert."},
    MessageEntry{Message::kOrphanRemoved, "Entferne Dateileiche: NAME"},
    MessageEntry{Message::kDeadBranchRemoved, "Entferne toten Verzeichnisast: DIR"},
    MessageEntry{Message::kDeadBranchFailed, "Fehler: Verzeichnisast kann nicht entfernt werden"},
    MessageEntry{Message::kKeepFailed, "Fehler beim Aufbewahren der alten Zieldatei!"},
    MessageEntry{Message::kNotKept,
                 "Fehler: \"NAME\" kann nicht aufbewahrt werden und bleibt im Ziel."},
    MessageEntry{Message::kSourceEmpty,
                 "Fehler: Quelle \"DIR\" ist leer, im Ziel wird nichts entfernt."},
    MessageEntry{Message::kRemovalLimitReached,
                 "Fehler: Grenze von N Entfernungen erreicht, weitere Dateileichen bleiben."},
    MessageEntry{Message::kDone, "Fertig."},
    MessageEntry{Message::kDirectoriesScanned, "N Verzeichnisse durchsucht."},
    MessageEntry{Message::kFilesCopied, "N Dateien kopiert."},
    MessageEntry{Message::kBytesCopied, "N Byte in N Sekunden kopiert."},
    MessageEntry{Message::kSpeeds, "Gemessene Geschwindigkeiten:"},
    MessageEntry{Message::kReadSpeed, "    Lesen: N kByte/s"},
    MessageEntry{Message::kWriteSpeed, "Schreiben: N kByte/s"},
    MessageEntry{Message::kFilesWouldBeCopied, "N Dateien würden kopiert."},
    MessageEntry{Message::kBytesWouldBeCopied, "N Byte würden kopiert."},
    MessageEntry{Message::kAborted, "Abbruch: REASON"},
    MessageEntry{Message::kOutputFailed, "Schreiben auf die Standardausgabe fehlgeschlagen"},
    MessageEntry{Message::kInputFailed, "Lesen von der Standardeingabe fehlgeschlagen"},
    MessageEntry{Message::kExcludePatternInvalid,
                 "Fehler: Ausschlussmuster \"NAME\" ist ungueltig."},
    MessageEntry{Message::kExcludeFileUnreadable,
                 "Fehler: Ausschlussdatei \"NAME\" ist nicht lesbar."},
    MessageEntry{Message::kWatchPass, "--- TIME ---"},
    MessageEntry{Message::kWatchLost,
                 "Warnung: Änderungsmeldungen gingen verloren, die ganze Quelle wird abgeglichen."},
    MessageEntry{Message::kWatchFallback,
                 "Warnung: Änderungen in \"DIR\" werden nicht gemeldet, die ganze Quelle wird "
                 "alle N Sekunden abgeglichen."},
    MessageEntry{Message::kWatchRootGone,
                 "Fehler: Quelle \"DIR\" ist verschwunden, die Beobachtung endet."},
};

// Entry i must carry the id with the number i, because Text uses the id as an index without
// searching; two swapped entries would show one message in place of the other. Entries absent at
// the end leave this order intact, so a message appended to the enumeration needs its entry
// appended here too.
constexpr bool InEnumerationOrder() {
  for (size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<size_t>(kMessages[i].id) != i) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(), "the table must follow the enumeration");

// The order of the words does not matter: N also begins NAME, but PlaceholderAt accepts whole
// words only, so N is refused there because an A follows it.
constexpr std::string_view kPlaceholders[] = {"SRC", "DST",    "DIR", "NAME",
                                              "N",   "REASON", "TIME"};

// The cast is needed because isalnum is undefined for negative values other than EOF, which bytes
// above 127 become where char is signed.
bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The length of the placeholder that starts at `pos`, or 0.
size_t PlaceholderAt(const std::string& text, size_t pos) {
  // A word that began earlier cannot hold a placeholder at its end: the N of "AN," is refused
  // because of the A before it.
  if (pos > 0 && IsWordByte(text[pos - 1])) return 0;
  for (std::string_view word : kPlaceholders) {
    // Near the end of the text compare sees fewer bytes than the word has and reports a
    // difference, so no separate length check is needed.
    if (text.compare(pos, word.size(), word) != 0) continue;
    size_t end = pos + word.size();
    if (end == text.size() || !IsWordByte(text[end])) return word.size();
  }
  return 0;
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and the caller owns
// nothing.
std::span<const MessageEntry> AllMessages() { return kMessages; }

// Meant for display, not for reading back: a backslash already in the name is not doubled, so a
// name holding a backslash and an n looks the same as one holding a line feed.
std::string VisibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // Compared as a signed char, the bytes of a UTF-8 letter such as ä would be negative, fall
    // below 32 and be escaped.
    const unsigned char code = static_cast<unsigned char>(c);
    if (code >= 32 && code != 127) {
      shown += c;
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      // High half first, then low half: 127 gives 7 and 15, shown as \x7F.
      shown += kHex[code >> 4];
      shown += kHex[code & 15];
    }
  }
  return shown;
}

// With kFileLine, "NAME (N Byte, ", and the values "DIR" and "5", the result is "DIR (5 Byte, ".
// Inserted values go to the result and are never searched, so a file called DIR or N cannot take
// up a later value.
std::string Text(Message id, std::initializer_list<std::string_view> values) {
  // Only the fixed text changes its character set; the values (paths and
  // names) are already in the system's own.
  const std::string text = ConsoleText(kMessages[static_cast<size_t>(id)].text);
  const std::string_view* value = values.begin();
  std::string filled;
  for (size_t pos = 0; pos < text.size();) {
    // Once the values are used up the search stops and the rest is copied as it stands; a call
    // without values therefore returns the wording unchanged, upper-case words included.
    size_t length = value == values.end() ? 0 : PlaceholderAt(text, pos);
    if (length > 0) {
      filled += VisibleText(*value++);
      pos += length;
    } else {
      filled += text[pos++];
    }
  }
  // A missing value is a fault of the caller, never of the user's data.
  if (value != values.end()) std::abort();
  return filled;
}

}  // namespace ramifexor

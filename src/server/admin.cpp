/*
 * Runs the server's offline administration commands: backup and restore of an SQLite database
 * file, account and world upkeep, moving one world in and out as a JSON file, and printing the
 * certificate fingerprint. adminMain looks up the words in COMMANDS, fills an AdminArgs from the
 * options, resolves the database path, checks that this kind of store suits the command, and then
 * calls the entry's handler. Handlers return 0 on success and 1 on failure (through _fail), and
 * adminMain returns 2 for usage errors. Commands that write go through withWrite, so each change
 * happens in a single transaction. Backups and exports are first written to a private ".partial"
 * file and renamed into place only once they are complete.
 */
#include "server/admin.h"

#include "server/log.h"
#include "server/options.h"
#include "server/passwords.h"
#include "server/store_pg.h"
#include "server/tls_server.h"
#include "server/world_file.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// db comes from --db, or from the --config file when --db is absent; world comes from --world;
// positional holds the remaining words in order, and its count must equal the command's positional
// field.
struct AdminArgs {
    std::string db, world;
    std::vector<std::string> positional;
};

typedef int (*AdminFn)(AdminArgs *a);

struct AdminCommand {
    const char *name;
    const char *sub; // the second word, or null
    // The count must match exactly: adminMain rejects both extra and missing arguments with the
    // usage text.
    u32 positional;  // arguments after the words and options
    bool creates;    // may make the database: the rest refuse a path where there is none
    bool fileOnly;   // copies the SQLite file itself: PostgreSQL has its own tools for that
    const char *usage;
    AdminFn run;
};

// The format attribute lets the compiler check callers' printf arguments. The function always
// returns 1, so a handler can write "return _fail(...)" and it also serves where an int status is
// needed.
static int _fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int _fail(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fputs("hexwarden-server: ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Backups

static bool _integrityOk(sqlite3 *db, std::string *why) {
    sqlite3_stmt *stmt = nullptr;
    // Only the first row of integrity_check is read: a healthy database answers with the single
    // row "ok", and any other text is a problem report that becomes the reason.
    bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW;
    const unsigned char *answer = ok ? sqlite3_column_text(stmt, 0) : nullptr;
    *why = answer ? (const char *)answer : sqlite3_errmsg(db);
    ok = answer && *why == "ok";
    sqlite3_finalize(stmt);
    return ok;
}

// Copies all of `from` into `to` in one step: one read transaction, so one consistent state of a
// database that a server keeps writing.
static bool _copyDatabase(sqlite3 *from, sqlite3 *to, std::string *why) {
    // With -1 the single step copies every page at once, rather than copying in chunks between
    // which the source could change.
    sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        *why = sqlite3_errmsg(to);
        return false;
    }
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) *why = sqlite3_errstr(rc);
    return rc == SQLITE_DONE;
}

static bool _execOn(sqlite3 *db, const char *sql, std::string *why) {
    char *message = nullptr;
    bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK;
    // sqlite3_exec's own message is preferred; if none was allocated, the connection's last error
    // is used instead.
    if (!ok) *why = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return ok;
}

// A new file that only the owner can read: backups and exports hold what the database holds.
static bool _createPrivate(const std::string &path, std::string *why) {
    // Removing any leftover file first lets O_EXCL succeed, and it ensures the file that stays has
    // mode 0600 rather than the mode of an older file. The descriptor is closed right away, and
    // later opens of the same path keep that mode.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) *why = strerror(errno);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Whether two paths name one file (a backup must not land on the database it copies).
static bool _sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

static int _adminBackup(AdminArgs *a) {
    const std::string &out = a->positional[0];
    std::string partial = out + ".partial", why;
    // The database's -wal and -shm sidecars are checked as well, so the output cannot overwrite
    // any file the live database relies on.
    for (const char *suffix : {"", "-wal", "-shm"})
        if (_sameFile(out, a->db + suffix)) return _fail("not writing a backup over the database it copies");
    Store source;
    if (!storeOpenReadOnly(&source, a->db.c_str())) return 1;
    sqlite3 *copy = nullptr;
    // The chain stops at the first failure. Switching the copy to DELETE journal mode means it
    // does not stay in any WAL mode copied from the source, so the finished file needs no sidecar
    // files. The copy is then checked before it is accepted.
    bool ok = _createPrivate(partial, &why) && sqlite3_open(partial.c_str(), &copy) == SQLITE_OK &&
              _copyDatabase(source.db, copy, &why) && _execOn(copy, "PRAGMA journal_mode = DELETE", &why) &&
              _integrityOk(copy, &why);
    // sqlite3_open can hand back a handle even when it fails. If no step recorded a reason, the
    // copy's connection error is used.
    if (copy && why.empty() && !ok) why = sqlite3_errmsg(copy);
    sqlite3_close(copy);
    storeClose(&source);
    // The rename happens only after the copy is closed and checked, so OUT never holds a partial
    // or unchecked backup. On any failure the .partial file is removed.
    if (ok && rename(partial.c_str(), out.c_str()) != 0) {
        ok = false;
        why = strerror(errno);
    }
    if (!ok) {
        unlink(partial.c_str());
        return _fail("backup of %s failed: %s", a->db.c_str(), why.c_str());
    }
    printf("backup of %s written to %s and checked\n", a->db.c_str(), out.c_str());
    return 0;
}

static int _adminRestore(AdminArgs *a) {
    const std::string &from = a->positional[0];
    std::string why;
    if (_sameFile(from, a->db)) return _fail("the backup is the database itself");
    // Held exclusively until the copy is done: no server or command may have the file open.
    int lock = open(a->db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return _fail("cannot open %s: %s", a->db.c_str(), strerror(errno));
    // LOCK_NB makes the call fail at once, instead of waiting, when another descriptor holds a
    // lock on the file. O_CREAT allows restoring to a path where no database exists yet.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return _fail(
            "not restoring over %s: a running server (or another command) has it open; stop it first",
            a->db.c_str());
    }
    sqlite3 *backup = nullptr, *target = nullptr;
    // The backup is opened read-only and must pass integrity_check before anything touches the
    // target.
    bool ok = sqlite3_open_v2(from.c_str(), &backup, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              _integrityOk(backup, &why);
    if (!ok && why.empty()) why = backup ? sqlite3_errmsg(backup) : "out of memory";
    if (ok) {
        Store probe = {};
        probe.db = backup;
        // probe borrows the backup's handle only to read its schema version. It is never passed to
        // storeClose, because the handle is closed directly below.
        u32 version = storeSchemaVersion(&probe);
        // A version of 0 is refused as not being a store, and a version above STORE_SCHEMA_VERSION
        // is refused as newer than this server. For example, with STORE_SCHEMA_VERSION 3, backups
        // at versions 1 to 3 pass.
        if (version == 0 || version > STORE_SCHEMA_VERSION) {
            ok = false;
            why = "not a Hexwarden database of this server's version or older";
        }
    }
    // The target is overwritten page by page from the backup and checked afterwards. If opening or
    // copying fails, the steps after it do not run.
    ok = ok && sqlite3_open(a->db.c_str(), &target) == SQLITE_OK && _copyDatabase(backup, target, &why) &&
         _integrityOk(target, &why);
    sqlite3_close(backup);
    sqlite3_close(target);
    close(lock); // after SQLite's own descriptors: see storeOpen
    if (!ok) return _fail("restore of %s from %s failed: %s", a->db.c_str(), from.c_str(), why.c_str());
    printf("%s restored from %s\n", a->db.c_str(), from.c_str());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Accounts and worlds

static bool _findAccount(Store *store, const std::string &name, ThingRef *ref) {
    std::string hash;
    // Only the reference is wanted; the password hash that the lookup also returns is discarded.
    return storeAccountFind(store, (const u8 *)name.data(), (u32)name.size(), ref, &hash) == STORE_OK;
}

// Runs `change` in one transaction of a store opened for writing.
template <typename Fn> static int withWrite(AdminArgs *a, Fn change) {
    // Each call opens its own writable store and closes it again, so separate commands never share
    // a connection.
    Store store;
    if (!storeOpen(&store, a->db.c_str())) return 1;
    int status;
    {
        // The block ensures tx goes out of scope before storeClose. commit is called only when
        // change returned 0, so a failing change is never committed.
        StoreTransaction tx(&store);
        status = tx.open ? change(&store) : _fail("the database is busy");
        if (status == 0 && !tx.commit()) status = _fail("the change could not be committed");
    }
    storeClose(&store);
    return status;
}

static int _adminAccountsList(AdminArgs *a) {
    Store store;
    if (!storeOpenReadOnly(&store, a->db.c_str())) return 1;
    std::vector<StoreAccountInfo> accounts;
    StoreResult r = storeAccountList(&store, &accounts);
    storeClose(&store);
    if (r != STORE_OK) return _fail("the accounts could not be read");
    // The state column shows "disabled" or "active", and WORLDS is the number of worlds the
    // account owns.
    printf("%-32s %-9s %s\n", "NAME", "STATE", "WORLDS");
    for (const StoreAccountInfo &info : accounts)
        printf("%-32s %-9s %u\n", info.name.c_str(), info.disabled ? "disabled" : "active", info.worldsOwned);
    return 0;
}

// The new password: what standard input gives (its first line), or else a random one, shown once.
static SecretBytes _newPassword(bool *random) {
    SecretBytes password;
    // Standard input is read only when it is not a terminal, so a password can be piped in but is
    // never prompted for.
    if (!isatty(STDIN_FILENO)) {
        int c;
        // At most 4096 bytes are kept. Longer input is cut at that length and is then refused by
        // the 245-byte check in the caller.
        while ((c = getchar()) != EOF && c != '\n' && password.size() < 4096)
            password.push_back((u8)c);
        // A trailing carriage return from CRLF input is dropped, so a password written on Windows
        // matches what the user typed.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    *random = password.empty();
    if (*random) {
        u8 bytes[15];
        randombytes_buf(bytes, sizeof(bytes));
        // 15 random bytes encode to 20 URL-safe base64 characters without padding (15 × 4 / 3).
        // The buffer holds 21 bytes, counting the terminating NUL.
        char text[sodium_base64_ENCODED_LEN(sizeof(bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(text, sizeof(text), bytes, sizeof(bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        password.assign(text, text + strlen(text));
        sodium_memzero(text, sizeof(text));
    }
    return password;
}

static int _adminResetPassword(AdminArgs *a) {
    const std::string &name = a->positional[0];
    if (!passwordsInit()) return _fail("libsodium could not start");
    bool random = false;
    SecretBytes password = _newPassword(&random);
    // This limit is checked before hashing, whether the password came from standard input or was
    // generated.
    if (password.size() > 245) return _fail("a password takes at most 245 bytes");
    char hash[PASSWORD_HASH_BYTES];
    if (!passwordHash(password.data(), (u32)password.size(), hash))
        return _fail("the password could not be hashed");
    // Hashing happens before the transaction, so the write lock is held only for the lookup and
    // the store call.
    int status = withWrite(a, [&](Store *store) {
        ThingRef ref;
        if (!_findAccount(store, name, &ref)) return _fail("no account named '%s'", name.c_str());
        return storeAccountSetPassword(store, ref, hash) ? 0 : _fail("the password could not be stored");
    });
    // The hash is wiped from the stack as soon as it has been stored or refused.
    sodium_memzero(hash, sizeof(hash));
    // A random password is printed only after the change has committed, so the password shown is
    // the one that was saved.
    if (status == 0 && random)
        printf("new password of %s (shown once): %.*s\n", name.c_str(), (int)password.size(),
               (const char *)password.data());
    else if (status == 0)
        printf("password of %s changed\n", name.c_str());
    return status;
}

// Serves both disable and enable. The account is found by exact name inside the same transaction
// that changes it.
static int _setDisabled(AdminArgs *a, bool disabled) {
    const std::string &name = a->positional[0];
    int status = withWrite(a, [&](Store *store) {
        ThingRef ref;
        if (!_findAccount(store, name, &ref)) return _fail("no account named '%s'", name.c_str());
        return storeAccountSetDisabled(store, ref, disabled) ? 0 : _fail("the account could not be changed");
    });
    if (status == 0)
        printf("%s %s\n", name.c_str(),
               disabled ? "disabled: it cannot log in, its connections close" : "enabled");
    return status;
}

static int _adminDisable(AdminArgs *a) {
    return _setDisabled(a, true);
}
static int _adminEnable(AdminArgs *a) {
    return _setDisabled(a, false);
}

static std::string _textOf(StringChunkList list) {
    // The string is sized to the text's length first, so the chunks can be copied straight into
    // its buffer. An empty list copies nothing.
    std::string s(list.length, '\0');
    if (list.length) stringChunkCopyToBuffer(list, (u8 *)s.data(), (u32)list.length);
    return s;
}

// The world named so, or "#ID" for one of several of the same name.
static bool _findWorld(Store *store, const std::string &name, ThingRef *ref) {
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::vector<Thing> worlds;
    // _fail returns 1, so "== 0" yields false while still printing the reason.
    if (storeThingsOfType(store, THING_TYPE_WORLD, &pool, &worlds) != STORE_OK)
        return _fail("the worlds could not be read") == 0;
    std::vector<ThingRef> found;
    for (const Thing &w : worlds)
        if (_textOf(w.name) == name || "#" + std::to_string(w.ref.id) == name) found.push_back(w.ref);
    thingsReleaseTexts(&pool, &worlds);
    // ref is written only when exactly one world matches. With zero or several matches the caller
    // gets false and an explanation on stderr.
    if (found.size() == 1) *ref = found[0];
    if (found.empty()) _fail("no world named '%s' (worlds list shows them)", name.c_str());
    if (found.size() > 1)
        _fail("%zu worlds are named '%s': give one as #ID (worlds list shows them)", found.size(),
              name.c_str());
    return found.size() == 1;
}

static int _adminWorldsList(AdminArgs *a) {
    Store store;
    if (!storeOpenReadOnly(&store, a->db.c_str())) return 1;
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::vector<Thing> worlds;
    // Once a read fails, ok stays false and the short-circuit skips further storeThingsOfWorld
    // calls. The listing still prints, but the command ends with status 1.
    bool ok = storeThingsOfType(&store, THING_TYPE_WORLD, &pool, &worlds) == STORE_OK;
    printf("%-8s %-32s %-24s %s\n", "ID", "NAME", "GAME MASTER", "THINGS");
    for (Thing &w : worlds) {
        Thing owner = {};
        std::vector<Thing> things;
        // THINGS is the number of things stored in that world. Their texts are released right
        // after counting, because only the count is used.
        ok = ok && storeThingsOfWorld(&store, w.ref, &pool, &things) == STORE_OK;
        storeThingGet(&store, w.owner, &pool, &owner);
        printf("#%-7u %-32s %-24s %zu\n", w.ref.id, _textOf(w.name).c_str(), _textOf(owner.name).c_str(),
               things.size());
        thingsReleaseTexts(&pool, &things);
        thingReleaseTexts(&pool, &owner);
    }
    thingsReleaseTexts(&pool, &worlds);
    storeClose(&store);
    return ok ? 0 : _fail("the worlds could not be read");
}

static int _adminWorldsDelete(AdminArgs *a) {
    const std::string &name = a->positional[0];
    // Both the lookup and the deletion happen in one transaction, so the world that is deleted is
    // the one that was resolved.
    int status = withWrite(a, [&](Store *store) {
        ThingRef world;
        if (!_findWorld(store, name, &world)) return 1;
        return storeWorldDelete(store, world) ? 0 : _fail("the world could not be deleted");
    });
    if (status == 0) printf("world %s deleted\n", name.c_str());
    return status;
}

// ---------------------------------------------------------------------------------------------
// Moving worlds

static int _adminExportWorld(AdminArgs *a) {
    // The world to export comes from --world, while the single positional argument is the output
    // path.
    if (a->world.empty()) return _fail("export-world needs --world NAME");
    const std::string &out = a->positional[0];
    Store store;
    if (!storeOpenReadOnly(&store, a->db.c_str())) return 1;
    ThingRef world;
    std::string json, why;
    // The store is opened read-only, and the whole JSON text is built in memory before any file is
    // created.
    bool ok = _findWorld(&store, a->world, &world);
    // _fail's 1 compared with 0 gives false, so ok becomes false after the reason is printed.
    if (ok && !worldFileExport(&store, world, &json, &why)) ok = _fail("export failed: %s", why.c_str()) == 0;
    storeClose(&store);
    if (!ok) return 1;
    std::string partial = out + ".partial";
    // The export goes to a 0600 ".partial" file first, because it holds what the database holds.
    FILE *f = _createPrivate(partial, &why) ? fopen(partial.c_str(), "wb") : nullptr;
    bool written = f && fwrite(json.data(), 1, json.size(), f) == json.size();
    if (f && fclose(f) != 0) written = false;
    // The file is renamed into place only if every byte was written and fclose succeeded. If why
    // is still empty, the failure happened after _createPrivate, so errno gives the reason.
    if (!written || rename(partial.c_str(), out.c_str()) != 0) {
        unlink(partial.c_str());
        return _fail("cannot write %s: %s", out.c_str(), why.empty() ? strerror(errno) : why.c_str());
    }
    printf("world %s exported to %s\n", a->world.c_str(), out.c_str());
    return 0;
}

static int _adminImportWorld(AdminArgs *a) {
    const std::string &in = a->positional[0];
    struct stat st;
    if (stat(in.c_str(), &st) != 0) return _fail("cannot read %s: %s", in.c_str(), strerror(errno));
    // The size is checked with stat before reading, so an oversized file is refused without being
    // loaded into memory.
    if ((u64)st.st_size > WORLD_FILE_MAX_BYTES)
        return _fail("%s is refused: larger than %llu MiB", in.c_str(),
                     (unsigned long long)(WORLD_FILE_MAX_BYTES >> 20));
    std::string text((size_t)st.st_size, '\0');
    std::ifstream file(in, std::ios::binary);
    // The whole file is read into one string sized from stat. A short read counts as a failure.
    if (!file.read(text.data(), (std::streamsize)text.size())) return _fail("cannot read %s", in.c_str());
    ThingRef world = {};
    std::string why;
    int status = 0;
    Store store;
    // The store is opened for writing, since the import adds a world under new references.
    if (!storeOpen(&store, a->db.c_str())) return 1;
    // On refusal nothing was written, as the message tells the user. On success, world holds the
    // new world's reference.
    if (!worldFileImport(&store, text, &world, &why))
        status = _fail("%s is refused, nothing was changed: %s", in.c_str(), why.c_str());
    storeClose(&store);
    if (status == 0) printf("world imported from %s as #%u\n", in.c_str(), world.id);
    return status;
}

// What players are to compare with what their client shows, made now if the server has not
// started yet.
static int _adminFingerprint(AdminArgs *a) {
    ServerTls tls;
    std::string error;
    // The server's own files are looked for beside the database path, and the certificate is made
    // if it is missing (the command is marked creates). The two empty strings pass no explicit
    // certificate or key paths.
    if (!serverTlsLoad(&tls, optionsOwnFilesBeside(a->db), "", "", &error)) return _fail("%s", error.c_str());
    printf("%s\n", tls.fingerprint.c_str());
    serverTlsFree(&tls);
    return 0;
}

// ---------------------------------------------------------------------------------------------

static const AdminCommand COMMANDS[] = {
    {"fingerprint", nullptr, 0, true, false,
     "fingerprint --db PATH       the SHA-256 fingerprint of the server's own certificate",
     _adminFingerprint},
    {"backup", nullptr, 1, false, true,
     "backup --db PATH OUT        a checked copy of the database, taken while it serves", _adminBackup},
    {"restore", nullptr, 1, true, true,
     "restore --db PATH BACKUP    puts a backup in place (the server must be stopped)", _adminRestore},
    {"accounts", "list", 0, false, false, "accounts list --db PATH", _adminAccountsList},
    {"accounts", "reset-password", 1, false, false,
     "accounts reset-password NAME --db PATH   the first line of standard input, else a\n"
     "                            random password, shown once",
     _adminResetPassword},
    {"accounts", "disable", 1, false, false,
     "accounts disable NAME --db PATH   no more logins; its connections close", _adminDisable},
    {"accounts", "enable", 1, false, false, "accounts enable NAME --db PATH", _adminEnable},
    {"worlds", "list", 0, false, false, "worlds list --db PATH", _adminWorldsList},
    {"worlds", "delete", 1, false, false, "worlds delete NAME --db PATH   NAME, or #ID when several share it",
     _adminWorldsDelete},
    {"export-world", nullptr, 1, false, false,
     "export-world --db PATH --world NAME OUT.json   (docs/world-format.md)", _adminExportWorld},
    {"import-world", nullptr, 1, true, false,
     "import-world --db PATH IN.json   under new references, all or nothing", _adminImportWorld},
};

// Only the first word is compared, so "accounts" counts as a command even if its second word is
// wrong. adminMain reports that case.
bool adminIsCommand(const char *word) {
    for (const AdminCommand &c : COMMANDS)
        if (strcmp(c.name, word) == 0) return true;
    return false;
}

const char *adminUsage() {
    // The text is built on the first call and then reused. The returned pointer remains valid for
    // the rest of the program.
    static std::string text;
    if (text.empty()) {
        text = "\nAdministration (safe while the server runs; --config PATH may name the database):\n";
        for (const AdminCommand &c : COMMANDS)
            text += std::string("  hexwarden-server ") + c.usage + "\n";
    }
    return text.c_str();
}

// args must hold at least the first word, which is read without a check.
int adminMain(const std::vector<std::string> &args) {
    const AdminCommand *command = nullptr;
    for (const AdminCommand &c : COMMANDS)
        if (args[0] == c.name && (!c.sub || (args.size() > 1 && args[1] == c.sub))) command = &c;
    if (!command) {
        fprintf(stderr, "hexwarden-server: '%s' needs one of its commands%s", args[0].c_str(), adminUsage());
        return 2;
    }
    AdminArgs a;
    std::string configPath;
    bool ok = true;
    // Options are parsed after the one or two command words. The first bad option stops the loop.
    for (size_t i = command->sub ? 2 : 1; i < args.size() && ok; i++) {
        const std::string &arg = args[i];
        std::string *into = arg == "--db"       ? &a.db
                            : arg == "--world"  ? &a.world
                            : arg == "--config" ? &configPath
                                                : nullptr;
        // --db, --world and --config each take the next argument as their value. Any other word
        // that does not start with "--" is positional. An unknown "--" option, or an option at the
        // end with no value, makes the command a usage error.
        if (into && i + 1 < args.size())
            *into = args[++i];
        else if (!into && arg.compare(0, 2, "--") != 0)
            a.positional.push_back(arg);
        else
            ok = false;
    }
    // The config file is used only to find the database path, and only when --db was not given. If
    // the file cannot be read, _fail's 1 plus 1 gives exit code 2, the same as a usage error.
    if (ok && a.db.empty() && !configPath.empty()) {
        ServerOptions fromFile;
        std::string why;
        if (!optionsReadFile(configPath.c_str(), &fromFile, &why)) return _fail("%s", why.c_str()) + 1;
        a.db = fromFile.dbPath;
    }
    // An empty database path and a wrong number of positional arguments both lead to the usage
    // line and exit code 2.
    if (!ok || a.db.empty() || a.positional.size() != command->positional) {
        fprintf(stderr, "usage: hexwarden-server %s\n", command->usage);
        return 2;
    }
    struct stat st;
    // A PostgreSQL location cannot be copied as a file, so commands marked fileOnly are refused
    // before they run.
    bool postgres = storePgIsLocation(a.db.c_str());
    if (postgres && command->fileOnly)
        return _fail("'%s' works on a database file; for PostgreSQL use its own tools (pg_dump, pg_restore)",
                     command->name);
    // An SQLite path must already exist unless the command may create the database. This keeps a
    // mistyped path from being treated as a new empty database.
    if (!postgres && !command->creates && stat(a.db.c_str(), &st) != 0)
        return _fail("no database at %s: %s", a.db.c_str(), strerror(errno));
    return command->run(&a);
}

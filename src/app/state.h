// The application state: one record for everything the user sees, the screens, and the frame's
// shared styles.
#pragma once

#include <atomic>
#include <chrono>

#include "app/wizard.h"
#include "gui/gui.h"
#include "map/hex_map.h"
#include "map/scroll_window.h"
#include "net/net.h"
#include "protocol/wire.h"
#include "world/terrain.h"
#include "world/things.h"

enum Screen : u32 {
    SCREEN_LOGIN = 0,
    SCREEN_LIST_WORLDS = 1,
    SCREEN_NEW_WORLD = 2,
    SCREEN_WORLD = 3,
};

enum LoginStatus : u32 {
    LOGIN_STATUS_IDLE = 0,
    LOGIN_STATUS_WAITING = 1,
    LOGIN_STATUS_REFUSED = 2,
    LOGIN_STATUS_CONNECTING = 3, // "Proceed" asked for a connection; the Login goes once it is up
    LOGIN_STATUS_FAILED = 4,     // the connection could not be made, or went before an answer
};

// One event of the running session as the session manager last saw it.
struct SessionEventEntry {
    u8 dirty;  // an edited description was sent and is not yet acknowledged
    u8 edited; // the description was typed into since it was last sent
    u64 time;  // 0: a free entry
    Vec2 position;
    ThingRef event;
    TextEdit descriptionEdit;
};

constexpr u32 SESSION_EVENTS_MAX = 256;
constexpr u32 PARTY_MEMBERS_MAX = 8;
constexpr u32 CHARACTER_SHEET_SLOTS = 8;

// One open character sheet: its window (whose `open` is the slot's) and the character shown.
struct CharacterSheetSlot {
    ScrollWindow window;
    ThingRef character;
    u8 notesLines;   // the notes box's height in lines; 0 until first drawn
    f32 notesHeight; // the box's height in pixels when it was last not being resized
    TextEdit notesEdit;
    TextEdit dmNotesEdit; // the game master's private notes
};

// The one sheet of a point of interest.
struct PoiSheet {
    ScrollWindow window;
    ThingRef poi;
    TextEdit descriptionEdit;
    TextEdit dmNotesEdit;
};

// Where the character-creation flow stands.
enum NewCharacterStep : u32 {
    NEW_CHARACTER_STEP_NAME = 0,
    NEW_CHARACTER_STEP_DESCRIPTION = 1,
    NEW_CHARACTER_STEP_LOCATION = 2,
    NEW_CHARACTER_STEP_SENT = 3,
    NEW_CHARACTER_STEP_ACKNOWLEDGED = 4,
};

// The game master's map changes kept for undo and redo, the newest last.
constexpr u32 MAP_UNDO_MAX = 100;
constexpr u32 MAP_STROKE_MAX = 256;
constexpr u32 MAP_NOTICE_CAPACITY = 160;

// One map change: the thing before and after it, THING_TYPE_NULL where it did not exist. The
// texts are copies owned by the record.
struct MapChange {
    Thing before;
    Thing after;
};

// Pan, brush and the change history of the map.
struct MapTools {
    Vec2 pan[MAP_LEVEL_ADVENTURE + 1]; // pixels each level's map is moved by
    u8 panning;
    Vector2 panFrom;
    u8 brushSet[MAP_LEVEL_ADVENTURE + 1];
    u32 brush[MAP_LEVEL_ADVENTURE + 1]; // the value last painted at each level
    u8 stroking;                        // the button went down on an empty hex with a brush
    u8 strokeMoved;                     // and the pointer has left that hex: the stroke paints
    Xyz strokeStart;
    Xyz strokePainted[MAP_STROKE_MAX]; // cells sent in this stroke, before the server answers
    u32 strokePaintedCount;
    MapChange undo[MAP_UNDO_MAX];
    u32 undoCount;
    MapChange redo[MAP_UNDO_MAX];
    u32 redoCount;
    char notice[MAP_NOTICE_CAPACITY];
    u64 noticeUntil;      // the frame until which the notice shows
    ThingRef eraseTarget; // the hex or place whose erasing waits for the game master's word
    ScrollWindow eraseWindow;
};

// The open world's view: zeroed as a whole whenever the world list is entered, so every visit starts
// with closed panels and nothing selected. The map and panel records are added beside the flags.
struct WorldView {
    u8 inWorld;
    u8 joinPending;
    u8 worldRequested;
    u8 mouseOverUi;
    u32 lineKind; // road/river picker choice: 1 River, 2 Road, 0 none yet

    // The map: the level shown, the zoom running, the hexes entered and the selection per level.
    u32 mapLevel; // a MapLevel, World to Adventure
    u32 deepestLevel;
    u8 zooming;
    u32 zoomTargetLevel;
    ThingRef zoomTargetHex;
    ThingRef campaignHex;
    ThingRef domainHex;
    ThingRef adventureHex;
    Xyz worldSel;
    Xyz campaignSel;
    Xyz domainSel;
    Xyz adventureSel;
    u8 paintMode; // the game master clicked an empty hex
    u8 editMode;  // the game master clicked an existing hex that has editors
    u32 pendingElevation;
    ThingRef trackedThing;
    PartyPin partyPin;
    MapTools tools;

    // Read by the map, owned by the panels.
    u8 addingPointOfInterest;
    Vec2 pendingPoiPosition; // (0, 0): none yet
    ThingRef movingCharacter;
    ScrollWindow placesPanel;
    ScrollWindow sessionManagerWindow;
    u8 sessionManagerHovered;
    ThingRef currentSession;
    u8 moveSpeed;         // miles per day; 0: the party cannot travel
    u8 moveSpeedRecalled; // the speed last used in this world on this machine was looked up
    u8 moveSpeedKept;     // the speed this machine keeps for the world
    u64 noMoveSpeedUntil; // the frame until which "Set a Move Speed to travel" shows
    SessionEventEntry sessionEvents[SESSION_EVENTS_MAX];
    u8 sessionPending;    // "Start" was pressed; the session has not been seen started yet
    u64 sessionStartedAt; // 0: no session runs
    Vec2 sessionStartPos;

    // The time editor, aimed at one event of the running session; its entry is found by the
    // event's reference each frame, so a shifted or dropped entry is never written by mistake.
    ScrollWindow editTimeWindow;
    ThingRef editTimeEvent;
    u64 editTimeDragStart;
    u8 editTimeDragging;  // the time line is being dragged: its time goes out when the drag ends
    f32 editTimeOpenedAt; // the top it was opened at, under the row it retimes
    u8 editTimeStart;     // aimed at the running session's start rather than an event
    u64 editStartTime;    // that start as the drag leaves it

    // An ended session's log, opened from the Session Manager's list; read-only for everyone.
    ScrollWindow pastSessionWindow;
    ThingRef pastSession;

    // The panels over the map.
    ScrollWindow joinRequestsWindow;
    ScrollWindow poiTypeWindow;
    TextEdit newPoiName;
    String hexNameInput; // the game master's new name for the hex being edited
    ThingRef hexNameHex; // the hex that name is for; another hex starts with an empty name
    ScrollWindow personaePanel;
    u8 choosingPartyMember;
    ThingRef partyMembers[PARTY_MEMBERS_MAX];
    CharacterSheetSlot characterSheets[CHARACTER_SHEET_SLOTS];
    ThingRef ledgerCharacter;
    ScrollWindow transactionLedgerWindow;
    TextEdit ledgerAmount; // one amount shared by every coin row
    PoiSheet poiSheet;

    // Character creation.
    ScrollWindow newCharacterScroll;
    u32 newCharacterStep; // a NewCharacterStep
    TextEdit newCharacterName;
    TextEdit newCharacterDescription;
};

// Where a logged-in user was when the connection went: once it is back, the login is sent again with
// the name and password typed for it, and the screen and world are reopened with their windows and
// typed texts as they were.
struct ResumeRecord {
    u8 pending;
    Screen screen;
    ThingRef account;
    ThingRef world;
};

// Who waits between frames (see applyChooseFrameWait): the platform, or the GUI thread itself on
// the receive queue while a world's contents come in.
struct FrameWait {
    u32 getWorldSeen; // get_world_sent as of the last frame
    bool loading;
    bool heard;                                  // anything since the Get World
    std::chrono::steady_clock::time_point since; // the Get World, then the latest message
    bool platformPaces = true;                   // as the platform was last told
    bool applyAfterFrame;                        // frame `frame` drained the queue and a world is loading
    u64 frame;
};

constexpr u32 SERVER_NAME_CAPACITY = 280;

struct AppState {
    std::atomic<u32> dataVersion;
    Screen screen;
    Screen screenAtFrameStart;
    u8 hideMapScale;
    ThingTable *things;
    LinkTable *links;
    ThingRef accountId;
    u64 frameNumber;
    u64 animationStartFrame;
    StringChunkPool chunkPool;

    ScrollWindow loginWindow;
    u32 loginStatus;
    TextEdit nameEdit;
    TextEdit passwordEdit;

    NewWorldWizard newWorld;
    WorldView view;

    MultiClient netClient;
    char serverName[SERVER_NAME_CAPACITY]; // "host:port", the key of what this machine remembers
    u32 connectionSeen;      // netClient.tcp.connections as of the last frame; 0 before the first
    u32 commandsNotSentSeen; // commands_not_sent.count as of the last frame

    ResumeRecord resume;
    FrameWait frameWait;
    u32 thingsRefused; // received things the full table could not hold, since the replica was emptied

    u32 worldListScroll[2]; // the first row shown of "My Worlds" and of "Other Worlds"
    String worldNameInput;
    ThingRef currentWorld;
    ThingRef characterId;
};

extern AppState state;
extern std::atomic<u8> should_quit;
// The frame being run, for the network threads' log lines.
extern std::atomic<u64> frame_index;
extern const char WINDOW_TITLE_NEW_WORLD[];

// What every screen of one frame shares, rebuilt at the start of each frame.
struct FrameContext {
    Arena *frameArena;
    ScreenDimensions screen;
    Vector2 mouse;
    TextStyle mainStyle;
    TextStyle mediumStyle;
    TextStyle smallStyle;
    TextStyle alertStyle;
    WidgetStyle inputStyle;
    WidgetStyle inputStyleFocused;
    UIPadding scrollPadding;
    char label[512];
    Vector2 corner;
};

// Each column of the world list holds this many, scrolled: an account may own 100 worlds and be a
// member of many more.
constexpr u32 THING_WORLD_LIST_MAX = 4096;
// A name field holds the longest name the server keeps and the wire carries (255 bytes: the login
// name goes behind a one-byte length) and its terminator.
constexpr u32 NAME_FIELD_CAPACITY = WIRE_LOGIN_NAME_MAX + 1;
// Descriptions and notes hold what the server keeps of them by default, and a terminator.
constexpr u32 TEXT_FIELD_CAPACITY = 8192 + 1;
// The grey behind the login box.
constexpr Color LOGIN_BACKDROP_COLOR = {130, 130, 130, 255};

// The frame loop's update function.
bool updateAndRender(void *userData, u64 frameIndex, Arena *frameArena);
void screenChangeToNewWorld();
// Wipes the wizard's record and the texts typed into it.
void newWorldForget();
void screenChangeToListWorlds();
// Empties the replica, the world view and every text buffer a screen filled, wiping the bytes: a
// different account must find nothing of the previous one in memory.
void appReplicaEmpty();
// Zeroes a typed text's bytes and empties it, keeping its buffer for the next text.
void appWipeString(String *s);
void appWipeEdit(TextEdit *edit);
bool toggleGlobalMapScaleSetting();

// Start-up's share of the state: tables and the chunk pool from `arena`, the wizard's name buffer.
void appStateInit(Arena *arena);

// The connection went (or was replaced) while the GUI showed `state.screen`: note where to come back
// to, and show the login screen meanwhile.
void appConnectionLost();
// An account identity arrived: the screen to show, the resumed one when it is the same account.
void appLoggedIn(ThingRef account);

constexpr i32 APP_FRAMES_PER_SECOND = 50;
constexpr std::chrono::microseconds APP_FRAME{1000000 / APP_FRAMES_PER_SECOND};

// Applies the parsed server messages waiting in the receive queue, in arrival order, for up to a few
// milliseconds (a flood goes on in the next wait between frames or the next frame).
void applyServerMessages();
// At the end of a frame that applied the queue: decides who waits before the next frame (the
// platform, or appWaitBetweenFrames while a world's contents come in) and tells the platform.
void applyChooseFrameWait();
// After a frame, before the next one that starts at `until`: true when the wait was done here (then
// applying what arrived meanwhile, while a world loads), false when it is the platform's.
bool appWaitBetweenFrames(std::chrono::steady_clock::time_point until);
void applyServerMessage(ParsedServerMessage *message);
// Empties the receive queue without applying anything, giving the texts of queued things back.
void discardServerMessages();

void drawLoginScreen(FrameContext *ctx);
// The question about a server's fingerprint, over whatever is shown; false when there is none.
bool drawTrustWindow(FrameContext *ctx);
void drawListWorldsScreen(FrameContext *ctx);
// The new-world wizard.
void drawNewWorldScreen(FrameContext *ctx);
// The open world; the map and its panels build on it.
void drawWorldScreen(FrameContext *ctx, Thing *world);

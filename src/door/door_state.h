#pragma once
// DoorState: everything one caller visit shares. Created at start-up, alive until the
// program ends; every operation of the door takes it by reference. The platform services
// are reached through the interfaces in Host, so tests run whole visits with fakes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/records.h"
#include "platform/pc.h"  // Registers, held by value

// The platform services DoorState holds by pointer; a file that calls one includes its
// header.
namespace quorl::platform {
class Clock;
class CommandInterpreter;
class Console;
class Diagnostics;
class EndRequests;
class Environment;
class EventLog;
class FileSystem;
class InputWait;
class LineChoice;
class MemoryProbe;
class Random;
class RecordFile;
class RestoreNotes;
}  // namespace quorl::platform

namespace quorl {

namespace terminal {
class SerialDriver;  // the open serial driver, see terminal/serial_driver.h
}

struct Host {
  platform::Console* Console = nullptr;
  platform::Clock* Clock = nullptr;
  platform::FileSystem* Files = nullptr;
  platform::Random* Random = nullptr;
  platform::InputWait* Wait = nullptr;
  platform::CommandInterpreter* Commands = nullptr;
  // Ends asked for from outside the door (signals); null when nothing can ask.
  platform::EndRequests* Ends = nullptr;
  // PC hardware and BIOS services behind the serial drivers.
  platform::SoftwareInterrupts* Bios = nullptr;
  platform::PortBus* Ports = nullptr;
  platform::InterruptSystem* Interrupts = nullptr;
  // Told where the channel record puts the UART (may be null: a PC's own wiring).
  platform::UartWiring* Wiring = nullptr;
  // Seconds the tape software may run before it is ended (QUORL_TAPE_TIMEOUT).
  int TapeTimeoutSeconds = 600;
  // Seconds a restore waits for another node's turn at the same file name before it
  // counts as not restored (QUORL_LOCK_TIMEOUT); 0 for no limit.
  int LockTimeoutSeconds = 600;
  // Seconds a transfer program may run (QUORL_TRANSFER_TIMEOUT); 0 for no limit, and
  // kTransferTimeoutFromTimeLeft for the caller's minutes left plus a margin.
  static constexpr int kTransferTimeoutFromTimeLeft = -1;
  int TransferTimeoutSeconds = kTransferTimeoutFromTimeLeft;
  // The sysop's event log (QUORL_LOG) and the host's error channel; null: none.
  platform::EventLog* Events = nullptr;
  platform::Diagnostics* Diagnostics = nullptr;
  // Settings the host environment gives by name; null: none is set.
  platform::Environment* Environment = nullptr;
  // The process's memory figures for the sysop's status line; null: all zero.
  platform::MemoryProbe* Memory = nullptr;
  // What this node is restoring, for the clean-up after a crash; null: not noted.
  platform::RestoreNotes* Notes = nullptr;
  // Puts the line a drop file names behind a serial port; null: no such line can be had.
  platform::LineChoice* Lines = nullptr;
};

struct ColourRow {
  int16_t Bright = 0;
  int16_t Foreground = 0;
  int16_t Background = 0;
};

struct TapeVolume {
  std::string VolumeName;
  std::string VolumeDescription;
  std::string VolumeId;
  std::string VolumePath;
  std::string VolumeListFile;
};

struct DoorState {
  // Out of line, where the files held open are complete types.
  DoorState();
  ~DoorState();
  DoorState(const DoorState&) = delete;
  DoorState& operator=(const DoorState&) = delete;

  Host host;

  // Lifecycle
  int16_t Online = 0;
  int16_t LocalMode = 0;
  int16_t NodeNumber = 0;
  // A node number outside 0..64 that the command line gave, which NodeNumber never
  // holds: the event log names it for the end it causes.
  std::optional<int32_t> RefusedNode;
  std::string CommandLine;  // the program's arguments joined by single blanks
  // How the visit ended, for the event log only; empty until an end is noted.
  std::string EndReason;

  // A visit started from another BBS's drop file (-d PATH): no BBS file is read or
  // written. The node given with -n (-1: the drop file's); the activity log quorl.conf
  // names (empty: none); the protocols it lists, in place of download.cfg.
  std::string DropFilePath;
  int16_t NodeOverride = -1;
  bool DropFileMode() const { return !DropFilePath.empty(); }
  std::string ActivityLogPath;
  std::vector<records::ProtocolRecord> Protocols;

  // BBS paths and main configuration
  std::string DataDir;
  std::string TextDir;
  std::string NodeDir;
  int32_t CallerRecordNumber = 0;
  int16_t LogonMinute = 0;
  int16_t MinutesAvailable = 0;
  std::string NodeDate;
  int16_t GraphicsMode = 0;
  int16_t PageLength = 0;
  std::string TextColour;
  std::string PromptColour;
  std::string InputColour;
  int32_t IdleTimeout = 90;  // from MAIN.CFG, never below 90
  std::string CR;
  std::string LF;
  std::string ESC;
  records::SysPathsRecord SysPaths;
  records::MainConfigRecord MainConfig;
  records::CallerRecord Caller;
  records::NodeRecord Node;
  records::ChannelRecord Channel;

  // Files held open between OpenUserFile / OpenNodeFile and their close.
  std::unique_ptr<platform::RecordFile> UserFile;
  std::unique_ptr<platform::RecordFile> NodeFile;

  // Channel configuration and the serial line
  int16_t CommDriver = 0;
  int16_t ComPort = 0;
  std::string FlowControlText;
  int16_t CarrierLostLogged = 0;
  std::shared_ptr<terminal::SerialDriver> Driver;  // null while no driver is open
  bool LogFailureReported = false;                 // a bbs.log line could not be written this visit
  // The one software-interrupt register block: every INT 14h and INT 15h call loads and
  // stores it, so registers a call does not set keep what the last call left.
  platform::Registers Regs;

  // Output
  std::array<ColourRow, 36> ColourTable{};  // rows 1 to 35; row 0 unused
  int16_t CurrentForeground = 0;
  int16_t CurrentBackground = 0;
  int16_t CurrentBright = 0;
  int16_t LineCount = 0;

  // Keys and clock
  int16_t TimeOn = 0;
  int16_t TimeRemaining = 0;
  int16_t StopFlag = 0;

  // Sysop keys and chat
  int16_t TimeAdjustment = 0;
  int16_t ChatMode = 0;
  int16_t ChatStartMinute = 0;
  // 1 once a hang-up asked for from outside has been answered as the sysop's hang-up.
  int16_t OutsideHangUp = 0;
  // The 32-bit value shown in status-line field 7 and passed as %2: the caller's
  // connection speed (NodeSpeed of the node record).
  int32_t ConnectSpeed = 0;

  // Prompts and field input
  std::string CurrentPrompt;
  std::string WrapCarry;
  int16_t LastTimeWarning = 0;

  // Tape settings; volume k (counting from 1) is Volumes[k - 1].
  std::string RestoreDir;
  int16_t TapeType = 0;
  int16_t VolumeCount = 0;
  std::vector<TapeVolume> Volumes;
};

}  // namespace quorl

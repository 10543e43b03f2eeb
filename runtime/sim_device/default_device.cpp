/*
 * Holds the built-in state of the simulated device as one JSON text and hands it out parsed. The
 * device code writes this state out when its file is missing or was put aside as unparseable, and
 * takes from it each top-level section that an existing file lacks. The text is a raw string, so
 * the \n inside values such as passwd is an escape for the JSON parser, not for C++. Some entries
 * refer to each other and need editing together: the playback streams' device_id values 48 and 71
 * are the ids of the two sinks, and signed_in names an account listed in passwd.
 */
#include "sim_device/device.hpp"

namespace sim_device {
namespace {

// A plausible laptop. Ids and paths follow what the real services report, so panes built against
// the simulation show believable rows.
constexpr const char* kDefaultDevice = R"json({
  "time": {
    "timezone": "Europe/Berlin",
    "ntp": true,
    "synchronized": true,
    "source": "pool.ntp.org"
  },
  "network": {
    "airplane_mode": false,
    "connectivity": 2,
    "portal_uri": "http://portal.lindenstrasse.example/login?ref=zorv",
    "radio": {"wifi_hardware": true, "mobile_hardware": true, "mobile_available": true, "mobile_enabled": false,
              "hotspot": false},
    "hotspot": {"ssid": "Zorv Hotspot", "band": 0, "password_sha256": null},
    "diagnostics": {"state": "connected (site only)", "device": "wlp3s0", "address": "192.168.178.57/24",
                    "gateway": "192.168.178.1", "dns": ["192.168.178.1", "9.9.9.9"],
                    "findings": ["Connectivity is limited: a captive portal asks for sign-in."]},
    "wifi": {
      "enabled": true,
      "networks": [
        {"ssid": "Lindenstrasse 12", "secured": true, "connected": true, "security": 1, "signal": 3,
         "passphrase_sha256": "09fdd503e78352608161da20f1b4118e51f1ce2dd1badcb87ebd8ba8fc717a51"},
        {"ssid": "Lindenstrasse Guest", "secured": false, "connected": false, "security": 0, "signal": 2},
        {"ssid": "FRITZ!Box 7590 QX", "secured": true, "connected": false, "security": 2, "signal": 1,
         "passphrase_sha256": "4a75cd47a704884ee1f2e3e31e40cda87f589b0e5f3bb06eed90573ed2f057f4"},
        {"ssid": "Nordlicht 5G", "secured": true, "connected": false, "security": 1, "signal": 0,
         "passphrase_sha256": "68dab02bdb7759584975a22d4496e7f0a01ecd6b82989fe5477fdc664fe55691"}
      ]
    },
    "wired": {
      "interface": "enp2s0",
      "connection": "Wired connection 1",
      "ipv4": "192.168.178.42/24",
      "enabled": true
    },
    "profiles": [
      {"name": "Lindenstrasse 12", "uuid": "5f1c2a9e-7d34-4b8e-9a61-0c3e2f4d8b17", "type": "802-11-wireless",
       "autoconnect": true,
       "settings": {"ipv4": {"automatic": true, "addresses": [], "dns": [], "gateway": null},
                    "proxy": {"url": null, "kind": 0}, "metered": 0, "mac": 2}},
      {"name": "Office", "uuid": "a3b7c9d1-2e4f-4a6b-8c0d-1e2f3a4b5c6d", "type": "802-11-wireless",
       "autoconnect": false,
       "settings": {"ipv4": {"automatic": true, "addresses": [], "dns": [], "gateway": null},
                    "proxy": {"url": "http://proxy.example.org/proxy.pac", "kind": 1}, "metered": 1, "mac": 1}},
      {"name": "Wired connection 1", "uuid": "e0b1d2c3-4a5b-4c6d-8e7f-9a0b1c2d3e4f", "type": "802-3-ethernet",
       "autoconnect": true,
       "settings": {"ipv4": {"automatic": false, "addresses": ["192.168.178.42/24"], "dns": ["192.168.178.1"],
                             "gateway": "192.168.178.1"},
                    "metered": 2, "mac": 0}},
      {"name": "Lab bridge", "uuid": "7c8d9e0f-1a2b-4c3d-9e4f-5a6b7c8d9e0f", "type": "802-3-ethernet",
       "autoconnect": false, "settings": null}
    ],
    "vpn": [
      {"id": "Home WireGuard", "name": "Home WireGuard", "type": "wireguard", "active": false}
    ],
    "hotspot_clients": [
      {"id": "Pixel 8", "signal": -48},
      {"id": "e2:4f:9a:10:33:7c", "signal": null}
    ]
  },
  "modem": {
    "sims": [
      {"path": "/org/freedesktop/ModemManager1/SIM/0", "label": "Telekom.de · …0427", "state": "locked",
       "pin_sha256": "ed946f65d2c785d90e827c5ffd879ce3b49c68d4c88013074176a7e73bc58bcf", "retries": 3}
    ]
  },
  "bluetooth": {
    "powered": true,
    "scanning": false,
    "devices": [
      {"path": "/org/bluez/hci0/dev_38_18_4C_12_AB_CD", "address": "38:18:4C:12:AB:CD",
       "name": "WH-1000XM4", "icon": "audio-headphones", "signal": -54, "battery": 80,
       "paired": true, "trusted": true, "connected": true},
      {"path": "/org/bluez/hci0/dev_F4_73_35_9E_01_22", "address": "F4:73:35:9E:01:22",
       "name": "MX Master 3S", "icon": "input-mouse", "signal": -71, "battery": null,
       "paired": false, "trusted": false, "connected": false}
    ],
    "nearby": [
      {"path": "/org/bluez/hci0/dev_C8_2B_96_5A_40_17", "address": "C8:2B:96:5A:40:17",
       "name": "Keychron K2", "icon": "input-keyboard", "signal": -88, "battery": 45,
       "paired": false, "trusted": false, "connected": false, "in_range": false}
    ]
  },
  "battery": {
    "present": true,
    "percentage": 76,
    "state": "discharging",
    "cycle_count": 212,
    "charge_limit": 80,
    "health_percent": 91,
    "charge_capability": {"supported_caps": [60, 80, 100], "current_cap": 80, "adjusts_start": false, "kind": 0},
    "devices": [
      {"name": "BAT0", "model": "5B10W13930", "percentage": 76, "state": "discharging", "kind": 0},
      {"name": "ups-hid-0", "model": "Back-UPS ES 700G", "percentage": 100, "state": "fully charged", "kind": 1}
    ]
  },
  "power_profiles": {"active": "balanced", "available": ["power-saver", "balanced", "performance"]},
  "battery_history": {"samples": [
    {"at": 1796947200, "percentage": 100}, {"at": 1797033600, "percentage": 64}, {"at": 1797120000, "percentage": 88},
    {"at": 1797206400, "percentage": 41}, {"at": 1797292800, "percentage": 80}, {"at": 1797379200, "percentage": 57},
    {"at": 1797465600, "percentage": 80}, {"at": 1797552000, "percentage": 33}, {"at": 1797638400, "percentage": 72},
    {"at": 1797724800, "percentage": 80}, {"at": 1797811200, "percentage": 76}
  ]},
  "printing": {
    "queues": [
      {"name": "Office_LaserJet", "state_texts": ["none"],
       "supplies": [{"name": "Black Toner", "level": 64}], "live_details": true, "message": null,
       "default": true, "accepting_jobs": true, "state": 1}
    ],
    "jobs": [
      {"id": "Office_LaserJet-42", "leading": "quarterly-report.pdf", "trailing": "", "queue": "Office_LaserJet",
       "state_texts": ["job-printing"], "completed_impressions": 3, "total_impressions": 12,
       "size_bytes": 482304, "state": 2}
    ],
    "found": [
      {"identifier": "ipps://Office%20Printer%202._ipps._tcp.local/", "name": "Office Printer 2",
       "model": "HP Color LaserJet MFP M283fdw"}
    ],
    "scanners": [
      {"title": "HP Color LaserJet MFP M283fdw flatbed scanner", "detail": "escl:https://192.168.1.40:443"}
    ]
  },
  "audio": {
    "notification_sound": "sound_theme",
    "sinks": [
      {"id": 48, "target_id": 48, "label": "Built-in Audio Analog Stereo", "default": true, "channels": 2,
       "codec": null, "volume": 0.6, "muted": false},
      {"id": 71, "target_id": 71, "label": "WH-1000XM4", "default": false, "channels": 2,
       "codec": "LDAC", "volume": 0.45, "muted": false}
    ],
    "sources": [
      {"id": 49, "target_id": 49, "label": "Built-in Audio Digital Microphone", "default": true, "channels": 2,
       "codec": null, "volume": 0.75, "muted": false}
    ],
    "devices": [
      {"id": 42, "name": "Built-in Audio", "active_profile": 1,
       "profiles": [
         {"index": 0, "label": "Off", "available": true},
         {"index": 1, "label": "Analog Stereo Duplex", "available": true},
         {"index": 2, "label": "HDMI Stereo Output", "available": false}
       ]},
      {"id": 70, "name": "WH-1000XM4", "active_profile": 1,
       "profiles": [
         {"index": 0, "label": "Off", "available": true},
         {"index": 1, "label": "High Fidelity Playback (A2DP Sink, codec LDAC)", "available": true},
         {"index": 2, "label": "Headset Head Unit (HSP/HFP, codec mSBC)", "available": true}
       ]}
    ],
    "playback_streams": [
      {"id": 103, "name": "Firefox", "description": "Videoconference - Mozilla Firefox", "device_id": 48,
       "volume": 1.0, "muted": false},
      {"id": 117, "name": "Music", "description": "Spotify", "device_id": 71, "volume": 0.8, "muted": false}
    ],
    "recording_streams": []
  },
  "privacy": {
    "camera": {"present": true, "switch": 1},
    "microphone": {"switch": 0},
    "camera_uses": ["Firefox"]
  },
  "displays": {
    "live_capabilities": true,
    "backlight": {"level": 0.6},
    "ambient_light_sensor": true,
    "outputs": [
      {"connector": "eDP-1", "name": "BOE 0x0bca", "internal": true, "leading": true, "card": "card1",
       "modes": [[2256, 1504, 60000], [1920, 1280, 60000], [1504, 1000, 60000]],
       "current_mode": [2256, 1504, 60000],
       "color_profiles": [{"id": "icc-boe-0bca", "description": "BOE panel (factory)"}],
       "hdr_available": false, "hdr_reported": false, "vrr_available": false, "vrr_reported": false},
      {"connector": "HDMI-A-1", "name": "DELL U2723QE", "internal": false, "leading": false, "card": "card1",
       "modes": [[3840, 2160, 60000], [3840, 2160, 30000], [2560, 1440, 59951], [1920, 1080, 60000], [1920, 1080, 50000]],
       "current_mode": [3840, 2160, 60000],
       "color_profiles": [{"id": "icc-dell-u2723qe", "description": "DELL U2723QE"}, {"id": "srgb", "description": "sRGB"}],
       "hdr_available": true, "hdr_reported": true, "vrr_available": false, "vrr_reported": false}
    ]
  },
  "users": {
    "passwd": "root:x:0:0:root:/root:/bin/bash\nsyslog:x:104:110::/home/syslog:/usr/sbin/nologin\nalex:x:1000:1000:Alex Morgan,,,:/home/alex:/bin/bash\nsam:x:1001:1001:Sam Rivera:/home/sam:/bin/bash\nrobin:x:1002:1002:Robin Lee:/home/robin:/bin/zsh\n",
    "group": "root:x:0:\nsudo:x:27:sam\nalex:x:1000:\nsam:x:1001:\nrobin:x:1002:\n",
    "automatic_login": ["robin"],
    "password_set": ["alex", "sam", "robin"],
    "signed_in": "alex"
  },
  "synced_storage": {
    "online": true,
    "files": [
      {"path": "Documents/Quarterly report.pdf", "local_bytes": 4812000, "remote_only_bytes": 0, "freeable_bytes": 4812000},
      {"path": "Photos/2026/Lisbon/IMG_2041.heic", "local_bytes": 3650000, "remote_only_bytes": 0, "freeable_bytes": 3650000},
      {"path": "Videos/Birthday.mp4", "local_bytes": 812000000, "remote_only_bytes": 0, "freeable_bytes": 812000000,
       "verified": false},
      {"path": "Music/Live at the Park.flac", "local_bytes": 0, "remote_only_bytes": 96000000, "freeable_bytes": 0},
      {"path": "Notes/todo.md", "local_bytes": 4096, "remote_only_bytes": 0, "freeable_bytes": 0}
    ]
  },
  "updates": {
    "auto_update_timer": "enabled",
    "rollback_confirm_timer": "enabled",
    "policy": "schedule=daily\nmetered=avoid\n",
    "update_delay_ms": 1500,
    "reboots": 0,
    "bootc_status": {
      "apiVersion": "org.containers.bootc/v1", "kind": "BootcHost", "metadata": {"name": "host"},
      "spec": {"image": {"image": "quay.io/zorv/os:stable", "transport": "registry"}, "bootOrder": "default"},
      "status": {
        "staged": null,
        "booted": {"image": {"image": {"image": "quay.io/zorv/os:stable", "transport": "registry"},
                             "version": "42.20261201.0", "timestamp": "2026-12-01T04:12:09Z",
                             "imageDigest": "sha256:5f0c2b1d9e8a7c6b4a3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b",
                             "labels": {"org.opencontainers.image.documentation": "https://docs.zorv.example/releases/42.20261201.0",
                                        "org.opencontainers.image.source": "https://git.zorv.example/os/image"}},
                   "pinned": false},
        "rollback": {"image": {"image": {"image": "quay.io/zorv/os:42.20261115.0", "transport": "registry"},
                               "version": "42.20261115.0", "timestamp": "2026-11-15T04:10:51Z"},
                     "pinned": false},
        "rollbackQueued": false,
        "type": "bootcHost"
      }
    },
    "pending_update": {"image": {"image": {"image": "quay.io/zorv/os:stable", "transport": "registry"},
                                 "version": "42.20261214.0", "timestamp": "2026-12-14T04:09:33Z"},
                       "pinned": false},
    "journal": [
      "2026-12-13T03:00:02+01:00 zorv-laptop systemd[1]: Starting bootc-fetch-apply-updates.service - Apply bootc updates...",
      "2026-12-13T03:00:04+01:00 zorv-laptop bootc[2211]: Fetching ostree-unverified-registry:quay.io/zorv/os:stable",
      "2026-12-13T03:00:09+01:00 zorv-laptop bootc[2211]: No changes in quay.io/zorv/os:stable => sha256:5f0c2b1d9e8a",
      "2026-12-13T03:00:09+01:00 zorv-laptop systemd[1]: bootc-fetch-apply-updates.service: Deactivated successfully.",
      "2026-12-13T03:00:09+01:00 zorv-laptop systemd[1]: Finished bootc-fetch-apply-updates.service - Apply bootc updates."
    ]
  },
  "local_models": {
    "hardware": {"fit": "good", "memory_gib": 24, "accelerator": "Intel Arc Graphics (integrated)",
                 "accelerator_memory_gib": 16, "free_storage_gib": 214,
                 "reason": "Balanced for everyday tool use and this device's available system memory."},
    "recommendation": {"id": "qwen3-8b-instruct", "name": "Qwen3 8B Instruct",
                       "description": "A compact general model for tool use and summaries.",
                       "source": "models.zorv.example/qwen3-8b-instruct", "revision": "2026.11.2",
                       "license": "Apache-2.0", "license_url": "https://www.apache.org/licenses/LICENSE-2.0",
                       "download_bytes": 5368709120, "installed_bytes": 5905580032, "vision": false,
                       "face_recognition": false},
    "models": [
      {"package": {"id": "llama-3.2-3b-instruct", "name": "Llama 3.2 3B Instruct",
                   "description": "A small model for quick drafting on this device.",
                   "source": "models.zorv.example/llama-3.2-3b-instruct", "revision": "2026.09.1",
                   "license": "Llama 3.2 Community License", "license_url": "https://www.llama.com/llama3_2/license/",
                   "download_bytes": 2147483648, "installed_bytes": 2576980378},
       "phase": {"state": "ready", "running": true,
                 "endpoint": {"url": "http://127.0.0.1:8000/v1", "model_id": "llama-3.2-3b-instruct"}}},
      {"package": {"id": "pixtral-12b", "name": "Pixtral 12B", "description": "Reads screenshots and photos.",
                   "source": "models.zorv.example/pixtral-12b", "revision": "2026.10.4", "license": "Apache-2.0",
                   "license_url": "https://www.apache.org/licenses/LICENSE-2.0", "download_bytes": 8589934592,
                   "installed_bytes": 9663676416, "vision": true},
       "phase": {"state": "error", "message": "the download was interrupted; 3.1 GiB of 8 GiB arrived"}}
    ],
    "accelerator_setup": {"boot_pack_id": "intel-arc-xe2-2026.11", "status": {"state": "available"}},
    "endpoint_url": "http://127.0.0.1:8000/v1"
  },
  "firmware": {
    "install_step_ms": 600,
    "metadata_refreshes": 0,
    "updates": [
      {"device_id": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "name": "System Firmware",
       "current_version": "0.1.25", "available_version": "0.1.27",
       "note": "Improves battery life in suspend and fixes a rare hang when docking.",
       "preconditions": ["connect AC power", "charge the battery to at least 30%"], "restart_required": true}
    ],
    "history": [
      {"device_id": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "name": "System Firmware", "status": "Installed", "previous_version": "0.1.23", "installed_version": "0.1.25", "error": null},
      {"device_id": "3011e6c6334670e38d3f08625cdb2c2184df86d0", "name": "UEFI dbx", "status": "Installed", "previous_version": "371", "installed_version": "376", "error": null},
      {"device_id": "db9c196fc7cbb354be25957f7fc38342df063879", "name": "Embedded Controller", "status": "Installed", "previous_version": "0.1.17", "installed_version": "0.1.19", "error": null},
      {"device_id": "27d7fdca52400b34409b6016e3c0ea5cfc77d6e3", "name": "WD PC SN740 SDDPNQD-512G", "status": "Failed", "previous_version": "73110000", "installed_version": "73120000", "error": "device firmware rejected the image: signature check failed"},
      {"device_id": "dc3f9dee75fb9892dfbd1e384b0fa16dd6a577be", "name": "Thunderbolt Controller", "status": "Installed", "previous_version": "0.30", "installed_version": "0.33", "error": null},
      {"device_id": "fe02812eb6beae205870eaacdb5071af0aad585f", "name": "Touchpad", "status": "Installed", "previous_version": "1.2.7", "installed_version": "1.3.0", "error": null},
      {"device_id": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "name": "System Firmware", "status": "Installed", "previous_version": "0.1.21", "installed_version": "0.1.23", "error": null},
      {"device_id": "7a6e991591cf09dcc3bb1b49dbe5b24133b7d5c3", "name": "Fingerprint Sensor", "status": "Installed", "previous_version": "01000248", "installed_version": "01000256", "error": null},
      {"device_id": "3011e6c6334670e38d3f08625cdb2c2184df86d0", "name": "UEFI dbx", "status": "Installed", "previous_version": "217", "installed_version": "371", "error": null},
      {"device_id": "94aa360de483ab21b0842301fe280725ee4fd88b", "name": "Webcam Module", "status": "Installed", "previous_version": "1.0.4", "installed_version": "1.0.6", "error": null},
      {"device_id": "db9c196fc7cbb354be25957f7fc38342df063879", "name": "Embedded Controller", "status": "Installed", "previous_version": "0.1.15", "installed_version": "0.1.17", "error": null},
      {"device_id": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "name": "System Firmware", "status": "Installed", "previous_version": "0.1.19", "installed_version": "0.1.21", "error": null}
    ]
  },
  "launcher": {
    "packages": [
      {"id": "org.zorv.OnScreenKeyboard",
       "manifest": {"app_id": "org.zorv.OnScreenKeyboard", "display_name": "On-screen keyboard", "service": true,
                    "entrypoint": {"gui": "bin/zorv-osk"}}},
      {"id": "org.zorv.Mail",
       "manifest": {"app_id": "org.zorv.Mail", "display_name": "Mail", "schemes": ["mailto"], "extensions": ["eml"],
                    "entrypoint": {"gui": "bin/zorv-mail"}}},
      {"id": "org.zorv.TextEditor",
       "manifest": {"app_id": "org.zorv.TextEditor", "display_name": "Text Editor", "mime_types": ["text/plain"],
                    "extensions": ["md", "txt"], "entrypoint": {"gui": "bin/zorv-text"}}},
      {"id": "org.example.TextEditor",
       "manifest": {"app_id": "org.example.TextEditor", "display_name": "Text Editor", "mime_types": ["text/plain"],
                    "extensions": ["md"], "entrypoint": {"gui": "bin/text-editor"}}},
      {"id": "org.zorv.ImageViewer",
       "manifest": {"app_id": "org.zorv.ImageViewer", "display_name": "Image Viewer",
                    "mime_types": ["image/png", "image/jpeg"], "entrypoint": {"gui": "bin/zorv-images"}}},
      {"id": "org.zorv.SyncAgent",
       "manifest": {"app_id": "org.zorv.SyncAgent", "display_name": "Sync agent", "service": true,
                    "mime_types": ["application/x-zorv-sync"]}}
    ]
  }
})json";

}  // namespace

// The first call parses the text and later calls return the same object; the language makes that
// first initialisation safe when threads arrive together. The parse throws on malformed text, so a
// slip in the literal shows up at run time in the first caller, not at build time. The top level
// must stay an object, because the device code walks its names to fill gaps. That filling works on
// whole sections: a file with only "time" gains "network", "audio" and the rest, but a file whose
// "audio" lacks "notification_sound" does not gain that member.
const Json& default_state() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static const auto& state = *new Json(Json::parse(kDefaultDevice));
  // The reference stays valid for the life of the process and is shared by all callers, so it is
  // const and needs no lock for reading. A caller that wants to change the state takes a copy
  // first, as the loading code does before it writes a new file and caches the result.
  return state;
}

}  // namespace sim_device

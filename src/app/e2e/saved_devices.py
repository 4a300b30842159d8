"""The interface's "storage.json" with saved headsets, so that a test starts
on the device list with its cards instead of adding them through the dialog."""

import json

from headsets import KR28, KR28_DROPPING, NAMES, PEXA, TOLVAR

PROTOCOLS = {KR28: "ProtocolKR28", KR28_DROPPING: "ProtocolKR28", TOLVAR: "ProtocolTolvar", PEXA: "ProtocolPEXA"}


def stream_name(address):
    return f"{NAMES[address]} Veltrana Stream"


def saved(address, lsl=True, **options):
    return {
        "id": address, "name": NAMES[address], "status": "disconnected", "protocol": PROTOCOLS[address],
        "osStatus": "Connected", "connectionState": "disconnected", "enableLsl": lsl,
        "enableInterpolation": False, "enableDcOffset": False, "savePacketLossForAttachment": False,
        "savePacketLossPerRecording": False, "lslStreamName": stream_name(address) if lsl else "", **options,
    }


def storage(recordings, *addresses, **options):
    document = {"config": {"saveToPath": recordings, "lastSelectedDevice": None, "lastSelectedProtocol": None},
                "devices": [saved(a, **options) for a in addresses]}
    return json.dumps(document, indent=2)

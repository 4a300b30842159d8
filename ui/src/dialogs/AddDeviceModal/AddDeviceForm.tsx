import { useEffect, useLayoutEffect, useState, type FormEvent } from "react";
import { Headphones } from "lucide-react";
import { DEFAULT_STREAM_NAME, PROTOCOL, PROTOCOL_LABELS, createStreamName } from "../../constants";
import { getFeatureFlag, setFeatureFlag, TOLVAR_FLAG, useFeatureFlag } from "../../services/featureFlags";
import { devicePanelSelectors, setLsl } from "../../store/devicePanelSlice";
import { saveDevice, updateDevice } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppSelector } from "../../store/hooks";
import { addToast, makeToast } from "../../store/toastsSlice";
import type { AvailableDevice, SavedDevice } from "../../types";
import { Dropdown } from "../../widgets/Dropdown";
import { TextInput } from "../../widgets/TextInput";
import { ToggleSwitch } from "../../widgets/ToggleSwitch";

export const FORM_ID = "add-device-config-form";
export const INCOMPLETE_FORM = "Please select a device and protocol";
const PROTOCOL_CHOICES = [PROTOCOL.TOLVAR, PROTOCOL.PEXA, PROTOCOL.KR28];

/** `createStreamName` of a chosen device, or the bare default without one. */
export function streamNameFor(name: string | undefined): string {
  return name ? createStreamName(name) : DEFAULT_STREAM_NAME;
}

/**
 * The protocol a form starts with and returns to when the flag changes. An edited
 * device keeps its saved protocol: with the flag off the form cannot show it, and
 * silently turning a Tolvar or Pexa headset into a KR28 would break its next attach.
 */
export function startingProtocol(tolvarFlag: boolean, deviceToEdit: SavedDevice | null): string {
  if (deviceToEdit) return deviceToEdit.protocol || PROTOCOL.KR28;
  return tolvarFlag ? PROTOCOL.TOLVAR : PROTOCOL.KR28;
}

export function isDeviceHotKey(event: KeyboardEvent): boolean {
  return event.ctrlKey && event.shiftKey && event.altKey && event.key === "I";
}

const reason = (error: unknown) => (error instanceof Error ? error.message : (error as { message?: string })?.message ?? String(error));

export interface AddDeviceFormProps {
  deviceToEdit?: SavedDevice | null;
  closeModal: () => void;
  onFormStateChange: (state: { isValid: boolean; isLoading: boolean }) => void;
  formId: string;
}

export function AddDeviceForm({ deviceToEdit = null, closeModal, onFormStateChange, formId }: AddDeviceFormProps) {
  const dispatch = useAppDispatch();
  const tolvarFlag = useFeatureFlag(TOLVAR_FLAG);
  const availableDevices = useAppSelector(devicePanelSelectors.selectAvailableDevices);
  const savedDevices = useAppSelector(devicePanelSelectors.selectSavedDevices);
  const isLoading = useAppSelector(devicePanelSelectors.selectDeviceConfigIsLoading);
  const updating = deviceToEdit !== null;

  const [chosen, setChosen] = useState<AvailableDevice | SavedDevice | null>(deviceToEdit);
  const [protocol, setProtocol] = useState(() => startingProtocol(tolvarFlag, deviceToEdit));
  const [enableLsl, setEnableLsl] = useState(deviceToEdit?.enableLsl ?? true);
  const [enableInterpolation, setEnableInterpolation] = useState(deviceToEdit?.enableInterpolation ?? true);
  const [lossPerSession, setLossPerSession] = useState(deviceToEdit?.savePacketLossForAttachment ?? false);
  const [lossPerRecording, setLossPerRecording] = useState(deviceToEdit?.savePacketLossPerRecording ?? false);
  const [streamName, setStreamName] = useState(() =>
    deviceToEdit ? deviceToEdit.lslStreamName || createStreamName(deviceToEdit.name) : DEFAULT_STREAM_NAME,
  );

  useEffect(() => setProtocol(startingProtocol(tolvarFlag, deviceToEdit)), [tolvarFlag, deviceToEdit]);

  // Before the first paint: the hot key works as soon as the form can be seen,
  // also when its script arrived after the click that opened it.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isDeviceHotKey(event)) setFeatureFlag(TOLVAR_FLAG, !getFeatureFlag(TOLVAR_FLAG));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const isValid = chosen !== null && Boolean(protocol) && (!enableLsl || streamName !== "");
  useEffect(() => onFormStateChange({ isValid, isLoading }), [isValid, isLoading, onFormStateChange]);

  const savedIds = new Set(savedDevices.map((d) => d.id));
  const addable = availableDevices.filter((d) => !savedIds.has(d.id));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!isValid || !chosen) {
      dispatch(addToast(makeToast("danger", INCOMPLETE_FORM)));
      return;
    }
    const record: SavedDevice = {
      ...(chosen as SavedDevice),
      protocol,
      enableLsl,
      enableInterpolation,
      enableDcOffset: false,
      savePacketLossForAttachment: lossPerSession,
      savePacketLossPerRecording: lossPerRecording,
      lslStreamName: enableLsl ? streamName : "",
    };
    try {
      if (updating) {
        if (savedIds.has(record.id)) dispatch(setLsl(enableLsl));
        await dispatch(updateDevice(record)).unwrap();
        closeModal();
        dispatch(addToast(makeToast("success", "Successfully updated device: " + record.name)));
      } else {
        await dispatch(saveDevice(record)).unwrap();
        closeModal();
        dispatch(addToast(makeToast("success", "Successfully added device: " + record.name)));
      }
    } catch (error) {
      dispatch(addToast(makeToast("danger", "Failed to " + (updating ? "update" : "add") + " device: " + reason(error))));
    }
  };

  return (
    <form id={formId} onSubmit={submit} className="mx-auto flex max-w-[42rem] flex-col gap-4">
      <Dropdown
        title="Device"
        variant="secondary"
        size="sm"
        disabled={updating}
        label={chosen?.name ?? "Select Device"}
        items={addable.map((device) => ({
          label: `${device.name} (${device.id})`,
          icon: Headphones,
          onClick: () => {
            setChosen(device);
            setStreamName(streamNameFor(device.name));
          },
        }))}
      />
      {tolvarFlag && (
        <Dropdown
          title="Protocol"
          variant="secondary"
          size="sm"
          label={PROTOCOL_LABELS[protocol] ?? "Select Protocol"}
          items={PROTOCOL_CHOICES.map((p) => ({ label: PROTOCOL_LABELS[p], isRadio: true, checked: p === protocol, onClick: () => setProtocol(p) }))}
        />
      )}
      <ToggleSwitch
        label="Packet interpolation"
        size="md"
        color="dark"
        checked={enableInterpolation}
        disabled={protocol !== PROTOCOL.KR28}
        onChange={(e) => setEnableInterpolation(e.target.checked)}
      />
      <ToggleSwitch
        label="LSL Streaming"
        size="md"
        color="dark"
        checked={enableLsl}
        onChange={(e) => {
          setEnableLsl(e.target.checked);
          if (e.target.checked) setStreamName(streamNameFor(chosen?.name));
        }}
      />
      {enableLsl && (
        <div>
          <label htmlFor="lslStreamName" className="mb-1 block text-sm font-medium text-gray-900">
            LSL Stream Name
          </label>
          <TextInput id="lslStreamName" value={streamName} placeholder="Enter LSL stream name" onChange={(e) => setStreamName(e.target.value)} />
        </div>
      )}
      <ToggleSwitch
        label="Log packet loss summary for session to log file"
        size="md"
        color="dark"
        checked={lossPerSession}
        onChange={(e) => setLossPerSession(e.target.checked)}
      />
      <ToggleSwitch
        label="Log packet loss summary per recording to log file"
        size="md"
        color="dark"
        checked={lossPerRecording}
        onChange={(e) => setLossPerRecording(e.target.checked)}
      />
    </form>
  );
}

// The discovered list of a developer tool and the selectors that pick from it.
import { useCallback, useState } from "react";
import { deviceService } from "../../services/ShellClient";
import type { DiscoveredCharacteristic } from "../../types";

export function useCharacteristics<K extends string>(deviceId: string | undefined, isConnected: boolean, keys: readonly K[]) {
  const [characteristics, setCharacteristics] = useState<DiscoveredCharacteristic[]>([]);
  const [fetching, setFetching] = useState(false);
  const [selected, setSelected] = useState(() => Object.fromEntries(keys.map((k) => [k, ""])) as Record<K, string>);

  const select = useCallback((key: K, uuid: string) => setSelected((s) => ({ ...s, [key]: uuid })), []);

  const refresh = useCallback(async () => {
    if (!isConnected || !deviceId) return;
    setFetching(true);
    const answer = await deviceService.getBleCharacteristics(deviceId);
    const list = Array.isArray(answer) ? answer : [];
    setCharacteristics(list);
    // Only empty selections take the first record: a choice made stays, listed or not.
    if (list.length > 0) {
      setSelected((s) => Object.fromEntries(Object.entries(s).map(([k, uuid]) => [k, uuid || list[0].uuid])) as Record<K, string>);
    }
    setFetching(false);
  }, [deviceId, isConnected]);

  return { characteristics, fetching, selected, select, refresh };
}

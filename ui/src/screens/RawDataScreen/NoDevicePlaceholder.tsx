import { Frown, Search } from "lucide-react";
import { clearDeviceToLink } from "../../store/devicePanelSlice";
import { useAppDispatch } from "../../store/hooks";

/** Shown when no device is selected; the search happens on the device list, so the button leads there. */
export function NoDevicePlaceholder() {
  const dispatch = useAppDispatch();
  return (
    <section data-testid="raw-data-screen" className="flex flex-col items-center rounded-xl bg-white p-12 text-center shadow-sm">
      <Frown size={48} className="text-gray-400" aria-hidden />
      <h2 className="mt-4 text-xl font-semibold text-gray-900">No Headset Connected</h2>
      <p className="mt-2 text-sm text-gray-500">Connect a brain wave headset to begin monitoring and recording data</p>
      <button
        type="button"
        onClick={() => dispatch(clearDeviceToLink())}
        className="mt-6 inline-flex cursor-pointer items-center gap-2 rounded-lg bg-blue-700 px-5 py-2.5 text-sm font-medium text-white hover:bg-blue-800"
      >
        <Search size={16} aria-hidden />
        Search for Headsets
      </button>
    </section>
  );
}

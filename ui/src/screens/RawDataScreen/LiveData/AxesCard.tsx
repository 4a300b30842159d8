// Three axes of one motion sensor: in columns from 900 px, one line each below.
import { twoDecimals } from "./packetValues";
import { ResponsiveLabel } from "./ResponsiveLabel";

export interface AxesValues {
  X?: number | null;
  Y?: number | null;
  Z?: number | null;
  unit: string;
}

const AXES = ["X", "Y", "Z"] as const;

export function AxesCard({ label, data }: { label: string; data: AxesValues }) {
  return (
    <div data-card={label} className="rounded-lg border border-gray-200 bg-white px-4 py-3 shadow-sm">
      <div className="mb-2 text-sm font-medium text-gray-700">
        <ResponsiveLabel full={label} short={label === "Accelerometer" ? "Accel" : "Gyro"} /> <span className="text-gray-500">({data.unit})</span>
      </div>
      <div className="grid grid-cols-1 gap-1 min-[900px]:grid-cols-3 min-[900px]:gap-3">
        {AXES.map((axis) => (
          <div key={axis} data-axis={axis} className="flex items-center justify-between min-[900px]:flex-col min-[900px]:items-start">
            <span className="text-xs text-gray-500">{axis}</span>
            <span data-value className="font-semibold text-gray-900 tabular-nums">
              {twoDecimals(data[axis])}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

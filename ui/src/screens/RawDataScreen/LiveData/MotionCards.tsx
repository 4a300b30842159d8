// Accelerometer and gyroscope of a Tolvar or Pexa packet, side by side.
import type { PacketData } from "../../../types";
import { AxesCard } from "./AxesCard";
import { numberAt } from "./packetValues";

const axesOf = (data: PacketData, sensor: string, unit: string) => ({
  X: numberAt(data, `${sensor}X`),
  Y: numberAt(data, `${sensor}Y`),
  Z: numberAt(data, `${sensor}Z`),
  unit,
});

export function MotionCards({ data }: { data: PacketData }) {
  return (
    <div className="grid grid-cols-2 gap-3">
      <AxesCard label="Accelerometer" data={axesOf(data, "accelerometer", "m/s²")} />
      <AxesCard label="Gyroscope" data={axesOf(data, "gyroscope", "°/s")} />
    </div>
  );
}

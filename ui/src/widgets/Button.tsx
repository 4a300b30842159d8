import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Loader, type LucideIcon } from "lucide-react";

const VARIANTS: Record<string, string> = {
  default: "bg-blue-700 hover:bg-blue-800 focus:ring-blue-300 text-white",
  alternative: "bg-white text-gray-900 border border-gray-200 hover:bg-gray-100 hover:text-blue-700 focus:ring-gray-200",
  dark: "bg-gray-800 hover:bg-gray-900 focus:ring-gray-300 text-white",
  light: "bg-white text-gray-900 border border-gray-300 hover:bg-gray-100 focus:ring-gray-100",
  green: "bg-green-700 hover:bg-green-800 focus:ring-green-300 text-white",
  red: "bg-red-700 hover:bg-red-800 focus:ring-red-300 text-white",
  yellow: "bg-yellow-400 hover:bg-yellow-500 focus:ring-yellow-300 text-white",
  purple: "bg-purple-700 hover:bg-purple-800 focus:ring-purple-300 text-white",
};

const SIZES: Record<string, string> = {
  xs: "px-3 py-2 text-xs",
  sm: "px-3 py-2 text-sm",
  base: "px-5 py-2.5 text-sm",
  lg: "px-5 py-3 text-base",
  xl: "px-6 py-3.5 text-base",
};

const BASE = "font-medium focus:outline-none focus:ring-4 inline-flex items-center justify-center transition-colors";

export type IconComponent = LucideIcon;

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  children?: ReactNode;
  variant?: string;
  size?: string;
  leftIcon?: IconComponent;
  rightIcon?: IconComponent;
  rounded?: string;
  loading?: boolean;
}

export function Button({
  children,
  variant = "default",
  size = "base",
  leftIcon: LeftIcon,
  rightIcon: RightIcon,
  className = "",
  rounded = "rounded-lg",
  disabled = false,
  loading = false,
  ...rest
}: ButtonProps) {
  const iconSize = size === "xs" || size === "sm" ? 12 : 16;
  const blocked = disabled || loading;
  const classes = [
    BASE,
    Object.hasOwn(VARIANTS, variant) ? VARIANTS[variant] : VARIANTS.default,
    Object.hasOwn(SIZES, size) ? SIZES[size] : SIZES.base,
    rounded,
    blocked ? "opacity-50 cursor-not-allowed pointer-events-none" : "cursor-pointer",
    className,
  ].join(" ");
  return (
    <button {...rest} disabled={blocked} className={classes}>
      {LeftIcon && <LeftIcon size={iconSize} className="mr-2" />}
      {loading ? <Loader size={iconSize} className="animate-spin" aria-label="Loading" /> : children}
      {RightIcon && <RightIcon size={iconSize} className="ml-2" />}
    </button>
  );
}
